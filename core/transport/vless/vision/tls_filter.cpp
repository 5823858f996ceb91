#include "transport/vless/vision/tls_filter.h"

#include <algorithm>
#include <optional>

#include "log/log.h"

namespace tarsel::transport::vless::vision {

namespace {

template <size_t N>
std::optional<size_t> Find(std::span<const uint8_t> hay, const std::array<uint8_t, N>& needle) {
  auto at = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
  if (at == hay.end()) return std::nullopt;
  return static_cast<size_t>(at - hay.begin());
}

}  // namespace

std::string Tls13SuiteName(uint16_t code) {
  switch (code) {
    case 0x1301:
      return "TLS_AES_128_GCM_SHA256";
    case 0x1302:
      return "TLS_AES_256_GCM_SHA384";
    case 0x1303:
      return "TLS_CHACHA20_POLY1305_SHA256";
    case 0x1304:
      return "TLS_AES_128_CCM_SHA256";
    case 0x1305:
      return "TLS_AES_128_CCM_8_SHA256";
    default:
      return "";
  }
}

void TlsFilter::Filter(std::span<const uint8_t> b) {
  if (packets_to_filter_ <= 0) return;
  --packets_to_filter_;
  const size_t size = b.size();
  std::optional<size_t> start = Find(b, kServerHandshakePrefix);
  if (!start) {
    start = Find(b, kClientHandshakePrefix);
    if (start && *start + 5 < size && b[*start + 5] == 1) is_tls_ = true;
  } else if (*start + 5 < size && size >= 3 && b[0] == 0x16 && b[1] == 0x03 && b[2] == 0x03) {
    const size_t i = *start;
    is_tls_ = true;
    if (b[5] == 2) {  // ServerHello
      is_tls12_or_above_ = true;
      remaining_server_hello_ = static_cast<uint16_t>((b[3] << 8 | b[4]) + 5);
      if (size - i > 78 && remaining_server_hello_ > 78) {
        const size_t session_id = b[i + 43];
        if (size >= i + session_id + 46)
          cipher_ = static_cast<uint16_t>(b[i + 44 + session_id] << 8 | b[i + 45 + session_id]);
      }
    }
  }
  if (remaining_server_hello_ > 0) {
    const size_t from = start.value_or(0);
    const size_t end = std::min<size_t>(from + remaining_server_hello_, size);
    const size_t covered = end > from ? end - from : 0;
    remaining_server_hello_ = static_cast<uint16_t>(
        covered >= remaining_server_hello_ ? 0 : remaining_server_hello_ - covered);
    const std::span<const uint8_t> window =
        from < size ? b.subspan(from, covered) : std::span<const uint8_t>();
    if (Find(window, kSupportedVersionsTls13)) {
      const std::string name = Tls13SuiteName(cipher_);
      enable_xtls_ = !name.empty() && name != "TLS_AES_128_CCM_8_SHA256";
      log::Debugln("XTLS Vision found TLS 1.3, packetLength=%d， CipherSuite=%s", int(size), name);
      packets_to_filter_ = 0;
    } else if (remaining_server_hello_ == 0) {
      log::Debugln("XTLS Vision found TLS 1.2, packetLength=%d", int(size));
      packets_to_filter_ = 0;
    } else {
      log::Debugln(
          "XTLS Vision found inconclusive server hello, packetLength=%d, "
          "remainingServerHelloBytes=%d",
          int(size), int(remaining_server_hello_));
    }
  }
  if (packets_to_filter_ <= 0) log::Debugln("XTLS Vision stop filtering");
}

}  // namespace tarsel::transport::vless::vision
