/*
 * Turns a connection's destination into the bytes of a SOCKS address: a type byte, the host or IP,
 * then the port.
 */
#include "adapter/outbound/socks_addr.h"

namespace tarsel::adapter::outbound {

namespace socks5 = transport::socks5;

Result<socks5::Addr> serializesSocksAddr(const constant::Metadata& metadata) {
  std::vector<uint8_t> out;
  // The host name wins when both are set. Metadata with neither also lands here, which keeps the
  // branches below from dereferencing an empty DstIP.
  if (!metadata.Host.empty() || !metadata.DstIP) {
    if (metadata.Host.size() > 255) {
      return Errorf("host name too long for a SOCKS address: %d bytes", metadata.Host.size());
    }
    out.push_back(socks5::kAtypDomainName);
    out.push_back(static_cast<uint8_t>(metadata.Host.size()));
    out.insert(out.end(), metadata.Host.begin(), metadata.Host.end());
  } else if (metadata.DstIP->is_v4()) {
    out.push_back(socks5::kAtypIPv4);
    auto b = metadata.DstIP->to_v4().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  } else {
    out.push_back(socks5::kAtypIPv6);
    auto b = metadata.DstIP->to_v6().to_bytes();
    out.insert(out.end(), b.begin(), b.end());
  }
  // High byte first: port 443 becomes 0x01 0xbb.
  out.push_back(static_cast<uint8_t>(metadata.DstPort >> 8));
  out.push_back(static_cast<uint8_t>(metadata.DstPort & 0xff));
  return socks5::Addr(std::move(out));
}

}  // namespace tarsel::adapter::outbound
