#pragma once
// A listener's own network address object, kept raw beside a connection's `Metadata`.
//
// Besides its text forms an address may offer extra views: the inner address it wraps, an
// IP-and-port pair, or a host name. `Metadata::SetRemoteAddr` uses whichever it offers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace tarsel::constant {

// An IP address and a port; `addr` is unset for an address that holds a domain name.
struct IPPort {
  std::optional<boost::asio::ip::address> addr;
  uint16_t port = 0;
};

class NetAddr {
 public:
  virtual ~NetAddr() = default;

  // "tcp", "udp" ...
  virtual std::string Network() const = 0;
  // The host-and-port text ("1.2.3.4:80", "[::1]:80", "example.com:443").
  virtual std::string String() const = 0;

  // The address this one wraps, if any.
  virtual std::shared_ptr<const NetAddr> RawAddr() const { return nullptr; }
  // The IP-and-port view, if the address has one.
  virtual std::optional<IPPort> AddrPort() const { return std::nullopt; }
  // The host name, if the address holds one.
  virtual std::optional<std::string> HostText() const { return std::nullopt; }
};

}  // namespace tarsel::constant
