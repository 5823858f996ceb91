#pragma once
// The host services of an EasyTier node: the node opens no sockets and resolves no names by
// itself but calls back into the engine, so that its underlay traffic follows the adapter's
// dial options (interface binding, routing through another proxy) and the engine's DNS set-up.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/listener.h"
#include "common/net/conn/packet_conn.h"
#include "constant/adapters.h"
#include "constant/context_fwd.h"

namespace tarsel::component::easytier {

// A socket address as the node passes it; the IP may be missing (":port").
struct SocketAddress {
  std::optional<boost::asio::ip::address> IP;
  uint16_t Port = 0;
  // "ip:port" (an IPv6 host in brackets), ":port" without an IP.
  std::string String() const;
};

// The node's IP version of socket requests.
enum class SocketIPVersion : uint8_t { IPv4 = 0, IPv6 = 1, Either = 2 };

// Why the node wants a TCP socket; only FakeTCP and the ordinary listeners are told apart.
inline constexpr int kPurposeFakeTCP = 1;

struct TCPConnectRequest {
  std::optional<SocketAddress> Remote;
  std::optional<SocketAddress> Local;  // only chooses the network, never bound
  SocketIPVersion IPVersion = SocketIPVersion::IPv4;
  bool IPv6Only = false;
  int Purpose = 0;
};

struct UDPBindRequest {
  std::optional<SocketAddress> Local;
  SocketIPVersion IPVersion = SocketIPVersion::IPv4;
  bool IPv6Only = false;
};

struct TCPListenRequest {
  std::optional<SocketAddress> Local;
  SocketIPVersion IPVersion = SocketIPVersion::IPv4;
  bool IPv6Only = false;
  std::optional<std::string> NetNamespace;
  std::optional<bool> AddrReuse;
  bool PortReuse = false;
  int Purpose = 0;
};

struct DNSRequest {
  std::string Host;
  int IPVersion = 0;  // 4 IPv4, 6 IPv6, anything else both
};

struct LocalAddrRequest {
  std::optional<SocketAddress> Remote;
};

struct SRVRecord {
  std::string Target;
  uint16_t Port = 0;
  uint16_t Priority = 0;
  uint16_t Weight = 0;
  bool operator==(const SRVRecord&) const = default;
};

// The network of a TCP socket: "tcp4" for an IPv4 local address; else "tcp6" for IPv6-only
// or version 1, "tcp" for version 2, "tcp4" for version 0.
std::string TCPNetwork(const std::optional<SocketAddress>& local, SocketIPVersion version,
                       bool ipv6_only);
struct UDPBinding {
  std::string network;
  std::string address;
};
UDPBinding UDPBind(const UDPBindRequest& request);

// Outgoing TCP, UDP sockets and TCP listeners through the adapter's dialer.
class SocketFactory {
 public:
  explicit SocketFactory(std::shared_ptr<constant::Dialer> dialer) : dialer_(std::move(dialer)) {}
  common::net::conn::Task<Result<common::net::conn::ConnPtr>> ConnectTCP(context::ContextPtr ctx,
                                                                         TCPConnectRequest request);
  common::net::conn::Task<Result<common::net::conn::PacketConnPtr>> BindUDP(context::ContextPtr ctx,
                                                                            UDPBindRequest request);
  common::net::conn::Task<Result<common::net::conn::ListenerPtr>> ListenTCP(
      context::ContextPtr ctx, TCPListenRequest request);

 private:
  std::shared_ptr<constant::Dialer> dialer_;
};

// Underlay name lookups through the engine's resolvers, looked up at every call so that a
// DNS configuration applied while the node runs takes effect at once.
class DNSResolver {
 public:
  common::net::conn::Task<Result<std::vector<boost::asio::ip::address>>> LookupIP(
      context::ContextPtr ctx, DNSRequest request);
  // The first TXT record's strings, joined without separator.
  common::net::conn::Task<Result<std::string>> LookupTXT(context::ContextPtr ctx,
                                                         DNSRequest request);
  common::net::conn::Task<Result<std::vector<SRVRecord>>> LookupSRV(context::ContextPtr ctx,
                                                                    DNSRequest request);
};

// Which local address the adapter's dialer would use towards a remote one.
class ConnectorEnvironment {
 public:
  explicit ConnectorEnvironment(std::shared_ptr<constant::Dialer> dialer)
      : dialer_(std::move(dialer)) {}
  common::net::conn::Task<Result<common::net::conn::Addr>> LocalAddrForRemote(
      context::ContextPtr ctx, LocalAddrRequest request);

 private:
  std::shared_ptr<constant::Dialer> dialer_;
};

// The three services a node's host is given.
struct Services {
  std::shared_ptr<SocketFactory> Sockets;
  std::shared_ptr<DNSResolver> Resolver;
  std::shared_ptr<ConnectorEnvironment> Connector;
};
Services NewServices(std::shared_ptr<constant::Dialer> dialer);

}  // namespace tarsel::component::easytier
