#include "transport/openvpn/lzo_framing.h"

#include <lzo/lzo1x.h>

namespace tarsel::transport::openvpn {

const Error& ErrLZODecompression() {
  static const Error e = Error::New("lzo decompression failed");
  return e;
}

std::vector<uint8_t> lzo1xCompressSafe(std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  out.reserve(payload.size() + 1);
  out.push_back(kLZONotCompressed);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<std::span<const uint8_t>> lzo1xDecompressSafe(std::span<const uint8_t> payload,
                                                     std::vector<uint8_t>& scratch) {
  if (payload.empty()) return ErrLZODecompression();
  const std::span<const uint8_t> rest = payload.subspan(1);
  if (payload[0] == kLZONotCompressed) return rest;
  if (payload[0] != kLZOCompressed) return ErrLZODecompression();
  if (rest.empty()) return rest;
  // One byte beyond the cap tells a packet of exactly 65535 bytes from a longer one, which the
  // safe decompressor stops with an overrun.
  scratch.resize(kLZOMaxOutput + 1);
  lzo_uint out_len = scratch.size();
  const int rc = lzo1x_decompress_safe(rest.data(), rest.size(), scratch.data(), &out_len, nullptr);
  if (rc != LZO_E_OK || out_len > kLZOMaxOutput) return ErrLZODecompression();
  return std::span<const uint8_t>(scratch.data(), out_len);
}

}  // namespace tarsel::transport::openvpn
