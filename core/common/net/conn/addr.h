#pragma once
// Addr: a network address as connections report it (net.Addr of the engine's texts).
//
// A small value: an IP endpoint with its network ("tcp", "udp"), a domain name with a port
// (a SOCKS-style destination), or a custom address with its own network and text that may
// carry the real address underneath (RawAddr). The null Addr stands for "no address".
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <string>

namespace tarsel::common::net::conn {

class Addr {
 public:
  Addr() = default;
  static Addr Tcp(const boost::asio::ip::address& ip, uint16_t port);
  static Addr Udp(const boost::asio::ip::address& ip, uint16_t port);
  // A domain name and port (a SOCKS destination that was not resolved).
  static Addr Domain(std::string network, std::string host, uint16_t port);
  // An address with a network name and text of its own, wrapping `raw`.
  static Addr Custom(std::string network, std::string text, Addr raw);
  static Addr Custom(std::string network, std::string text);

  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsIP() const { return kind_ == Kind::kTcp || kind_ == Kind::kUdp; }
  bool IsDomain() const { return kind_ == Kind::kDomain; }

  // "tcp", "udp", the custom network, or "" for the null address.
  std::string Network() const;
  // "1.2.3.4:80", "[::1]:53", "[fe80::1%2]:53", "example.com:443", the custom text, or
  // "<nil>" for the null address.
  std::string String() const;

  const boost::asio::ip::address& IP() const { return ip_; }
  uint16_t Port() const { return port_; }
  // The domain of a Domain address.
  const std::string& Host() const;
  // The wrapped address of a Custom one (null otherwise).
  Addr RawAddr() const;

  friend bool operator==(const Addr& a, const Addr& b);

 private:
  enum class Kind : uint8_t { kNull, kTcp, kUdp, kDomain, kCustom };
  struct Extra {
    std::string network;
    std::string text;  // domain or custom text
    std::shared_ptr<const Addr> raw;
  };
  Kind kind_ = Kind::kNull;
  boost::asio::ip::address ip_;
  uint16_t port_ = 0;
  std::shared_ptr<const Extra> extra_;
};

// "host:port" with IPv6 hosts in brackets, as the engine prints addresses.
std::string JoinHostPort(const std::string& host, uint16_t port);

}  // namespace tarsel::common::net::conn
