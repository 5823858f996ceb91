#include "transport/shadowsocks/method/socks_addr.h"

#include <cstring>
#include <string>

namespace tarsel::transport::shadowsocks::method {

namespace ip = boost::asio::ip;

const Error kBadSocksAddr = Error::New("invalid address header");

size_t SocksAddrLen(const conn::Addr& addr) {
  if (addr.IsIP()) {
    const ip::address a = addr.IP().is_v6() && addr.IP().to_v6().is_v4_mapped()
                              ? ip::address(ip::make_address_v4(ip::v4_mapped, addr.IP().to_v6()))
                              : addr.IP();
    return a.is_v4() ? 1 + 4 + 2 : 1 + 16 + 2;
  }
  if (addr.IsDomain() && !addr.Host().empty() && addr.Host().size() <= 255)
    return 1 + 1 + addr.Host().size() + 2;
  return 0;
}

size_t WriteSocksAddr(uint8_t* out, const conn::Addr& addr) {
  size_t n = 0;
  if (addr.IsIP()) {
    ip::address a = addr.IP();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
    if (a.is_v4()) {
      out[n++] = 0x01;
      const auto b = a.to_v4().to_bytes();
      std::memcpy(out + n, b.data(), b.size());
      n += b.size();
    } else {
      out[n++] = 0x04;
      const auto b = a.to_v6().to_bytes();
      std::memcpy(out + n, b.data(), b.size());
      n += b.size();
    }
  } else {
    const std::string& host = addr.Host();
    out[n++] = 0x03;
    out[n++] = static_cast<uint8_t>(host.size());
    std::memcpy(out + n, host.data(), host.size());
    n += host.size();
  }
  out[n++] = static_cast<uint8_t>(addr.Port() >> 8);
  out[n++] = static_cast<uint8_t>(addr.Port());
  return n;
}

Result<std::pair<conn::Addr, size_t>> ReadSocksAddr(std::span<const uint8_t> p,
                                                    const char* network) {
  if (p.empty()) return kBadSocksAddr;
  const bool udp = std::string_view(network) == "udp";
  auto port_at = [&](size_t i) { return static_cast<uint16_t>((p[i] << 8) | p[i + 1]); };
  switch (p[0]) {
    case 0x01: {
      if (p.size() < 1 + 4 + 2) return kBadSocksAddr;
      ip::address_v4::bytes_type b;
      std::memcpy(b.data(), p.data() + 1, 4);
      const ip::address a = ip::address_v4(b);
      const uint16_t port = port_at(5);
      return std::make_pair(udp ? conn::Addr::Udp(a, port) : conn::Addr::Tcp(a, port), size_t{7});
    }
    case 0x04: {
      if (p.size() < 1 + 16 + 2) return kBadSocksAddr;
      ip::address_v6::bytes_type b;
      std::memcpy(b.data(), p.data() + 1, 16);
      const ip::address a = ip::address_v6(b);
      const uint16_t port = port_at(17);
      return std::make_pair(udp ? conn::Addr::Udp(a, port) : conn::Addr::Tcp(a, port), size_t{19});
    }
    case 0x03: {
      if (p.size() < 2) return kBadSocksAddr;
      const size_t len = p[1];
      if (p.size() < 2 + len + 2) return kBadSocksAddr;
      std::string host(reinterpret_cast<const char*>(p.data() + 2), len);
      return std::make_pair(conn::Addr::Domain(network, std::move(host), port_at(2 + len)),
                            2 + len + 2);
    }
    default:
      return kBadSocksAddr;
  }
}

}  // namespace tarsel::transport::shadowsocks::method
