#include "transport/ssr/protocol/random_section.h"

#include "transport/ssr/tools/random.h"

namespace tarsel::transport::ssr::protocol {

void PutRandomSection(std::vector<uint8_t>& out, int r, bool big_endian) {
  const auto len = static_cast<size_t>(r);
  if (r > 127) {
    const auto v = static_cast<uint16_t>(r + 3);
    out.push_back(0xFF);
    if (big_endian) {
      out.push_back(static_cast<uint8_t>(v >> 8));
      out.push_back(static_cast<uint8_t>(v));
    } else {
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  } else {
    out.push_back(static_cast<uint8_t>(r + 1));
  }
  out.resize(out.size() + len);
  tools::RandomBytes(std::span(out).last(len));
}

std::optional<size_t> DataOffset(std::span<const uint8_t> frame, size_t n, bool big_endian) {
  size_t skip = frame[4];
  if (frame[4] == 0xFF) {
    skip = big_endian ? (size_t{frame[5]} << 8) | frame[6] : (size_t{frame[6]} << 8) | frame[5];
  }
  const size_t offset = 4 + skip;
  if (offset > n - 4) return std::nullopt;
  return offset;
}

}  // namespace tarsel::transport::ssr::protocol
