#pragma once
// The engine's binary destination address: a type byte (1 IPv4, 3 domain, 4 IPv6), the
// address and a big-endian port. SOCKS, Trojan, Shadowsocks and others carry destinations in
// this one form.
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/conn/addr.h"

namespace tarsel::transport::socks5 {

inline constexpr uint8_t kAtypIPv4 = 1;
inline constexpr uint8_t kAtypDomainName = 3;
inline constexpr uint8_t kAtypIPv6 = 4;
// 1 type byte + 1 length byte + 255 name bytes + 2 port bytes.
inline constexpr size_t kMaxAddrLen = 1 + 1 + 255 + 2;

// A view of one address in wire form, usually inside a caller's buffer.
using AddrView = std::span<const uint8_t>;

// One address in wire form that owns its bytes.
class Addr {
 public:
  Addr() = default;
  explicit Addr(AddrView bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit Addr(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool empty() const { return bytes_.empty(); }
  AddrView view() const { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::string String() const;

  friend bool operator==(const Addr&, const Addr&) = default;

 private:
  std::vector<uint8_t> bytes_;
};

// host:port; hosts with ":" in brackets. Anything but type 1, 3 or 4 (or a truncated address)
// gives ":".
std::string AddrString(AddrView a);

// The UDP endpoint of an IP address; none for a domain, another type or an empty address.
std::optional<common::net::conn::Addr> UDPAddr(AddrView a);

// The address at the start of b, without copying; none when b is too short or the type unknown.
std::optional<AddrView> SplitAddr(std::span<const uint8_t> b);

// "host:port" (IPv6 hosts in brackets) to wire form; none for a malformed text, a port
// outside 0..65535 or a host name longer than 255 bytes.
std::optional<Addr> ParseAddr(std::string_view hostport);

// A connection address to wire form; none for the null address or one that does not parse.
std::optional<Addr> ParseAddrToSocksAddr(const common::net::conn::Addr& a);

// An IP and port: plain IPv4 as type 1, everything else as 16-byte type 4.
Addr AddrFromStdAddrPort(const boost::asio::ip::address& ip, uint16_t port);

}  // namespace tarsel::transport::socks5
