#include "transport/socks5/addr.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <charconv>

namespace tarsel::transport::socks5 {
namespace ip = boost::asio::ip;
using common::net::conn::JoinHostPort;

namespace {

uint16_t PortAt(AddrView a, size_t offset) {
  return static_cast<uint16_t>((a[offset] << 8) | a[offset + 1]);
}

void AppendPort(std::vector<uint8_t>& out, uint16_t port) {
  out.push_back(static_cast<uint8_t>(port >> 8));
  out.push_back(static_cast<uint8_t>(port & 0xff));
}

ip::address_v6 V6At(AddrView a) {
  ip::address_v6::bytes_type b;
  std::copy(a.begin() + 1, a.begin() + 17, b.begin());
  return ip::address_v6(b);
}

ip::address_v4 V4At(AddrView a) {
  return ip::address_v4({a[1], a[2], a[3], a[4]});
}

// Splits "host:port" or "[host]:port" the way the standard host-and-port rules do.
bool SplitHostPort(std::string_view s, std::string_view& host, std::string_view& port) {
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return false;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return false;
    host = s.substr(1, close - 1);
  } else {
    host = s.substr(0, colon);
    if (host.find_first_of("[]:") != std::string_view::npos) return false;
  }
  port = s.substr(colon + 1);
  return true;
}

std::optional<uint16_t> ParsePort(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// The address as it is: an IPv4-mapped IPv6 address stays IPv6.
Addr FromAddress(const ip::address& addr, uint16_t port) {
  std::vector<uint8_t> out;
  if (addr.is_v4()) {
    auto b = addr.to_v4().to_bytes();
    out.push_back(kAtypIPv4);
    out.insert(out.end(), b.begin(), b.end());
  } else {
    auto b = addr.to_v6().to_bytes();
    out.push_back(kAtypIPv6);
    out.insert(out.end(), b.begin(), b.end());
  }
  AppendPort(out, port);
  return Addr(std::move(out));
}

// An IPv4-mapped IPv6 address travels as IPv4.
Addr FromIP(const ip::address& addr, uint16_t port) {
  if (!addr.is_v4() && addr.to_v6().is_v4_mapped()) {
    return FromAddress(ip::make_address_v4(ip::v4_mapped, addr.to_v6()), port);
  }
  return FromAddress(addr, port);
}

}  // namespace

std::string Addr::String() const {
  return AddrString(bytes_);
}

std::optional<AddrView> SplitAddr(std::span<const uint8_t> b) {
  if (b.empty()) return std::nullopt;
  size_t need = 0;
  switch (b[0]) {
    case kAtypIPv4:
      need = 1 + 4 + 2;
      break;
    case kAtypIPv6:
      need = 1 + 16 + 2;
      break;
    case kAtypDomainName:
      if (b.size() < 2) return std::nullopt;
      need = 1 + 1 + b[1] + 2;
      break;
    default:
      return std::nullopt;
  }
  if (b.size() < need) return std::nullopt;
  return b.first(need);
}

std::string AddrString(AddrView a) {
  auto whole = SplitAddr(a);
  if (!whole) return ":";
  switch (a[0]) {
    case kAtypIPv4:
      return JoinHostPort(V4At(a).to_string(), PortAt(a, 5));
    case kAtypIPv6: {
      auto v6 = V6At(a);
      std::string host =
          v6.is_v4_mapped() ? ip::make_address_v4(ip::v4_mapped, v6).to_string() : v6.to_string();
      return JoinHostPort(host, PortAt(a, 17));
    }
    default: {
      size_t len = a[1];
      std::string host(a.begin() + 2, a.begin() + 2 + static_cast<std::ptrdiff_t>(len));
      return JoinHostPort(host, PortAt(a, 2 + len));
    }
  }
}

std::optional<common::net::conn::Addr> UDPAddr(AddrView a) {
  if (!SplitAddr(a)) return std::nullopt;
  if (a[0] == kAtypIPv4) return common::net::conn::Addr::Udp(V4At(a), PortAt(a, 5));
  if (a[0] == kAtypIPv6) return common::net::conn::Addr::Udp(V6At(a), PortAt(a, 17));
  return std::nullopt;
}

std::optional<Addr> ParseAddr(std::string_view hostport) {
  std::string_view host, port_text;
  if (!SplitHostPort(hostport, host, port_text)) return std::nullopt;
  auto port = ParsePort(port_text);
  if (!port) return std::nullopt;
  boost::system::error_code ec;
  // Zoned IPv6 literals are not plain IPs; they travel as names.
  if (host.find('%') == std::string_view::npos) {
    auto addr = ip::make_address(std::string(host), ec);
    if (!ec) return FromIP(addr, *port);
  }
  if (host.size() > 255) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(host.size() + 4);
  out.push_back(kAtypDomainName);
  out.push_back(static_cast<uint8_t>(host.size()));
  out.insert(out.end(), host.begin(), host.end());
  AppendPort(out, *port);
  return Addr(std::move(out));
}

std::optional<Addr> ParseAddrToSocksAddr(const common::net::conn::Addr& a) {
  if (a.IsNull()) return std::nullopt;
  if (a.IsIP()) return FromIP(a.IP(), a.Port());
  return ParseAddr(a.String());
}

Addr AddrFromStdAddrPort(const ip::address& addr, uint16_t port) {
  return FromAddress(addr, port);
}

}  // namespace tarsel::transport::socks5
