#include "adapter/inbound/builders.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "common/net/conn/addr.h"
#include "constant/conn_addr.h"

namespace tarsel::adapter::inbound {

namespace asio = boost::asio;
using common::net::conn::Addr;
using common::net::conn::ConnPtr;

constant::MetadataPtr ParseSocksAddr(SocksAddr target) {
  auto m = std::make_shared<constant::Metadata>();
  auto port_at = [&](size_t at) {
    return static_cast<uint16_t>((target[at] << 8) | target[at + 1]);
  };
  if (target.empty()) return m;
  switch (target[0]) {
    case 1:
      if (target.size() < 1 + 4 + 2) break;
      m->DstIP = asio::ip::address_v4({target[1], target[2], target[3], target[4]});
      m->DstPort = port_at(5);
      break;
    case 3: {
      if (target.size() < 2) break;
      const size_t len = target[1];
      if (target.size() < 2 + len + 2) break;
      std::string host(reinterpret_cast<const char*>(target.data()) + 2, len);
      while (!host.empty() && host.back() == '.')
        host.pop_back();
      m->Host = std::move(host);
      m->DstPort = port_at(2 + len);
      break;
    }
    case 4: {
      if (target.size() < 1 + 16 + 2) break;
      asio::ip::address_v6::bytes_type bytes;
      std::copy(target.begin() + 1, target.begin() + 17, bytes.begin());
      m->DstIP = asio::ip::address_v6(bytes);
      m->DstPort = port_at(17);
      break;
    }
    default:
      break;
  }
  if (m->DstIP) m->DstIP = constant::Unmap(*m->DstIP);
  return m;
}

constant::MetadataPtr ParseHTTPAddr(std::string_view request_host) {
  std::string host(request_host);
  std::string port;
  // The port is the part after the last colon when it is a valid port and the colon is not
  // inside an IPv6 literal.
  const auto colon = host.rfind(':');
  const auto bracket = host.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    const std::string candidate = host.substr(colon + 1);
    bool digits = !candidate.empty() && candidate.size() <= 5;
    for (char c : candidate)
      digits = digits && c >= '0' && c <= '9';
    const bool bare_v6 = bracket == std::string::npos &&
                         host.find(':') != colon;  // "::1" without brackets has no port
    if (digits && !bare_v6 && std::stoul(candidate) <= 65535) {
      port = candidate;
      host.resize(colon);
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.')
    host.pop_back();
  if (port.empty()) port = "80";
  const std::string joined =
      host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  auto m = std::make_shared<constant::Metadata>();
  (void)m->SetRemoteAddress(joined);
  return m;
}

std::pair<ConnPtr, constant::MetadataPtr> NewSocket(SocksAddr target, ConnPtr conn,
                                                    constant::Type type,
                                                    const std::vector<Addition>& additions) {
  auto m = ParseSocksAddr(target);
  m->NetWork = constant::TCP;
  m->Type = type;
  ApplyAdditions(*m, {WithSrcAddr(conn->RemoteAddr()), WithInAddr(conn->LocalAddr())});
  ApplyAdditions(*m, additions);
  return {std::move(conn), std::move(m)};
}

namespace {

// The HTTP inbounds' addresses: the client's stream `source` gives the raw and the resolved
// source and inbound addresses, before the listener's own additions.
void ApplyStreamAddresses(constant::Metadata& m, common::net::conn::Conn& source,
                          const std::vector<Addition>& additions) {
  m.RawSrcAddr = constant::ToNetAddr(source.RemoteAddr());
  m.RawDstAddr = constant::ToNetAddr(source.LocalAddr());
  ApplyAdditions(m, {WithSrcAddr(source.RemoteAddr()), WithInAddr(source.LocalAddr())});
  ApplyAdditions(m, additions);
}

}  // namespace

std::pair<ConnPtr, constant::MetadataPtr> NewHTTP(SocksAddr target, ConnPtr source, ConnPtr conn,
                                                  const std::vector<Addition>& additions) {
  auto m = ParseSocksAddr(target);
  m->NetWork = constant::TCP;
  m->Type = constant::HTTP;
  ApplyStreamAddresses(*m, *source, additions);
  return {std::move(conn), std::move(m)};
}

std::pair<ConnPtr, constant::MetadataPtr> NewHTTPS(std::string_view request_host, ConnPtr conn,
                                                   const std::vector<Addition>& additions) {
  auto m = ParseHTTPAddr(request_host);
  m->NetWork = constant::TCP;
  m->Type = constant::HTTPS;
  ApplyStreamAddresses(*m, *conn, additions);
  return {std::move(conn), std::move(m)};
}

std::pair<constant::UDPPacketPtr, constant::MetadataPtr> NewPacket(
    SocksAddr target, constant::UDPPacketPtr packet, constant::Type type,
    const std::vector<Addition>& additions) {
  auto m = ParseSocksAddr(target);
  m->NetWork = constant::UDP;
  m->Type = type;
  m->RawSrcAddr = constant::ToNetAddr(packet->LocalAddr());
  if (auto dst = m->UDPAddr()) {
    m->RawDstAddr = constant::ToNetAddr(Addr::Udp(dst->address(), dst->port()));
  }
  ApplyAdditions(*m, {WithSrcAddr(packet->LocalAddr())});
  if (auto* with_in = dynamic_cast<constant::UDPPacketInAddr*>(packet.get())) {
    ApplyAdditions(*m, {WithInAddr(with_in->InAddr())});
  }
  ApplyAdditions(*m, additions);
  return {std::move(packet), std::move(m)};
}

}  // namespace tarsel::adapter::inbound
