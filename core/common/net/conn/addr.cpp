#include "common/net/conn/addr.h"

namespace tarsel::common::net::conn {

Addr Addr::Tcp(const boost::asio::ip::address& ip, uint16_t port) {
  Addr a;
  a.kind_ = Kind::kTcp;
  a.ip_ = ip;
  a.port_ = port;
  return a;
}

Addr Addr::Udp(const boost::asio::ip::address& ip, uint16_t port) {
  Addr a = Tcp(ip, port);
  a.kind_ = Kind::kUdp;
  return a;
}

Addr Addr::Domain(std::string network, std::string host, uint16_t port) {
  Addr a;
  a.kind_ = Kind::kDomain;
  a.port_ = port;
  a.extra_ = std::make_shared<const Extra>(Extra{std::move(network), std::move(host), nullptr});
  return a;
}

Addr Addr::Custom(std::string network, std::string text, Addr raw) {
  Addr a;
  a.kind_ = Kind::kCustom;
  a.extra_ = std::make_shared<const Extra>(
      Extra{std::move(network), std::move(text), std::make_shared<const Addr>(std::move(raw))});
  return a;
}

std::string Addr::Network() const {
  switch (kind_) {
    case Kind::kNull:
      return "";
    case Kind::kTcp:
      return "tcp";
    case Kind::kUdp:
      return "udp";
    default:
      return extra_->network;
  }
}

std::string JoinHostPort(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::string Addr::String() const {
  switch (kind_) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kTcp:
    case Kind::kUdp: {
      if (ip_.is_v6()) {
        // asio prints a scope id as "%<n>"; the engine prints the zone the same way.
        return JoinHostPort(ip_.to_v6().to_string(), port_);
      }
      return JoinHostPort(ip_.to_string(), port_);
    }
    case Kind::kDomain:
      return JoinHostPort(extra_->text, port_);
    case Kind::kCustom:
      return extra_->text;
  }
  return "";
}

const std::string& Addr::Host() const {
  static const std::string none;
  return kind_ == Kind::kDomain ? extra_->text : none;
}

Addr Addr::RawAddr() const {
  return kind_ == Kind::kCustom ? *extra_->raw : Addr();
}

bool operator==(const Addr& a, const Addr& b) {
  if (a.kind_ != b.kind_ || a.port_ != b.port_) return false;
  switch (a.kind_) {
    case Addr::Kind::kNull:
      return true;
    case Addr::Kind::kTcp:
    case Addr::Kind::kUdp:
      return a.ip_ == b.ip_;
    default:
      return a.extra_->network == b.extra_->network && a.extra_->text == b.extra_->text;
  }
}

}  // namespace tarsel::common::net::conn

namespace tarsel::common::net::conn {
Addr Addr::Custom(std::string network, std::string text) {
  return Custom(std::move(network), std::move(text), Addr());
}
}  // namespace tarsel::common::net::conn
