#include "component/easytier/services.h"

#include <boost/asio/ip/tcp.hpp>

#include "common/net/conn/addr.h"
#include "component/dialer/dialer.h"
#include "component/dns/message/message.h"
#include "component/resolver/resolver.h"

namespace tarsel::component::easytier {

namespace ip = boost::asio::ip;
namespace nc = common::net::conn;
namespace msg = component::dns::message;
using nc::Task;

namespace {

bool IsIPv4(const ip::address& address) {
  return address.is_v4() || address.to_v6().is_v4_mapped();
}

ip::address Unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

// The network a version and the IPv6-only flag choose: `v4`, `v6` or `any`.
std::string ByVersion(SocketIPVersion version, bool ipv6_only, std::string v4, std::string v6,
                      std::string any) {
  if (ipv6_only || version == SocketIPVersion::IPv6) return v6;
  if (version != SocketIPVersion::IPv4) return any;
  return v4;
}

// TXT and SRV questions go to the proxy-server resolver when it is usable, else to the
// system resolver.
Task<Result<msg::Message>> ExchangeDNS(const std::string& host, uint16_t qtype) {
  std::shared_ptr<resolver::Resolver> r = resolver::ProxyServerHostResolver.load();
  if (!r || !r->Invalid()) r = resolver::SystemResolver.load();
  if (!r) co_return Error::New("easytier: DNS resolver is unavailable");
  std::string fqdn = host.ends_with('.') ? host : host + ".";
  msg::Message query = msg::Message::Query(0, fqdn, qtype);
  auto reply = co_await r->ExchangeContext(std::move(query));
  if (!reply) co_return reply.error();
  if (reply->header.rcode != msg::rcode::kSuccess)
    co_return Errorf("easytier: DNS query for %q returned %s", host,
                     msg::RcodeToString(reply->header.rcode));
  co_return reply;
}

}  // namespace

std::string SocketAddress::String() const {
  return nc::JoinHostPort(IP ? Unmapped(*IP).to_string() : "", Port);
}

std::string TCPNetwork(const std::optional<SocketAddress>& local, SocketIPVersion version,
                       bool ipv6_only) {
  if (local && local->IP && IsIPv4(*local->IP)) return "tcp4";
  return ByVersion(version, ipv6_only, "tcp4", "tcp6", "tcp");
}

UDPBinding UDPBind(const UDPBindRequest& request) {
  if (!request.Local) {
    if (request.IPv6Only || request.IPVersion == SocketIPVersion::IPv6) return {"udp6", "[::]:0"};
    if (request.IPVersion != SocketIPVersion::IPv4) return {"udp", ":0"};
    return {"udp4", "0.0.0.0:0"};
  }
  const SocketAddress& local = *request.Local;
  if (local.IP) return {IsIPv4(*local.IP) ? "udp4" : "udp6", local.String()};
  return {ByVersion(request.IPVersion, request.IPv6Only, "udp4", "udp6", "udp"), local.String()};
}

Task<Result<nc::ConnPtr>> SocketFactory::ConnectTCP(context::ContextPtr ctx,
                                                    TCPConnectRequest request) {
  if (request.Purpose == kPurposeFakeTCP)
    co_return Error::New("easytier: FakeTCP is not supported");
  if (!request.Remote) co_return Error::New("easytier: TCP connect is missing a remote address");
  std::string network = TCPNetwork(request.Local, request.IPVersion, request.IPv6Only);
  std::string address = request.Remote->String();
  co_return co_await dialer_->DialContext(std::move(ctx), std::move(network), std::move(address));
}

Task<Result<nc::PacketConnPtr>> SocketFactory::BindUDP(context::ContextPtr ctx,
                                                       UDPBindRequest request) {
  UDPBinding binding = UDPBind(request);
  nc::Addr no_remote;
  co_return co_await dialer_->ListenPacket(std::move(ctx), std::move(binding.network),
                                           std::move(binding.address), no_remote);
}

Task<Result<nc::ListenerPtr>> SocketFactory::ListenTCP(context::ContextPtr,
                                                       TCPListenRequest request) {
  if (request.NetNamespace) co_return Error::New("easytier: network namespaces are not supported");
  std::string address = request.Local ? request.Local->String() : ":0";
  std::string network = TCPNetwork(request.Local, request.IPVersion, request.IPv6Only);
  const bool reuse = request.PortReuse || request.AddrReuse == true;
  std::vector<dialer::Option> options;
  if (auto* plain = dynamic_cast<dialer::Dialer*>(dialer_.get())) {
    // The requested reuse applies on top of the dialer's own options.
    options.push_back(dialer::WithOption(plain->Opt));
  } else if (request.Purpose == 0 || request.Purpose == 2) {
    co_return Error::New(
        "easytier: TCP listeners are unavailable through a proxy or custom dialer");
  }
  options.push_back(dialer::WithAddrReuse(reuse));
  auto acceptor =
      co_await dialer::Listen(std::move(network), std::move(address), std::move(options));
  if (!acceptor) co_return acceptor.error();
  co_return std::make_shared<nc::TcpListener>(std::move(**acceptor));
}

Task<Result<std::vector<ip::address>>> DNSResolver::LookupIP(context::ContextPtr,
                                                             DNSRequest request) {
  boost::system::error_code ec;
  const ip::address literal = ip::make_address(request.Host, ec);
  if (!ec) co_return std::vector<ip::address>{Unmapped(literal)};
  std::shared_ptr<resolver::Resolver> r = resolver::ProxyServerHostResolver.load();
  if (request.IPVersion == 4) co_return co_await resolver::LookupIPv4WithResolver(request.Host, r);
  if (request.IPVersion == 6) co_return co_await resolver::LookupIPv6WithResolver(request.Host, r);
  co_return co_await resolver::LookupIPWithResolver(request.Host, r);
}

Task<Result<std::string>> DNSResolver::LookupTXT(context::ContextPtr, DNSRequest request) {
  auto reply = co_await ExchangeDNS(request.Host, msg::type::kTXT);
  if (!reply) co_return reply.error();
  for (const msg::ResourceRecord& rr : reply->answer) {
    const auto* txt = std::get_if<msg::TXT>(&rr.data);
    if (txt == nullptr) continue;
    std::string joined;
    for (const std::string& s : txt->strings)
      joined += s;
    co_return joined;
  }
  co_return Errorf("easytier: DNS TXT query for %q returned no records", request.Host);
}

Task<Result<std::vector<SRVRecord>>> DNSResolver::LookupSRV(context::ContextPtr,
                                                            DNSRequest request) {
  auto reply = co_await ExchangeDNS(request.Host, msg::type::kSRV);
  if (!reply) co_return reply.error();
  std::vector<SRVRecord> records;
  for (const msg::ResourceRecord& rr : reply->answer) {
    if (const auto* srv = std::get_if<msg::SRV>(&rr.data))
      records.push_back({srv->target, srv->port, srv->priority, srv->weight});
  }
  if (records.empty())
    co_return Errorf("easytier: DNS SRV query for %q returned no records", request.Host);
  co_return records;
}

Task<Result<nc::Addr>> ConnectorEnvironment::LocalAddrForRemote(context::ContextPtr ctx,
                                                                LocalAddrRequest request) {
  if (!request.Remote) co_return Error::New("easytier: missing remote address");
  std::string network = "udp";
  if (request.Remote->IP) network = IsIPv4(*request.Remote->IP) ? "udp4" : "udp6";
  std::string address = request.Remote->String();
  // A connected UDP socket sends nothing: it only makes the system pick the local address.
  auto socket =
      co_await dialer_->DialContext(std::move(ctx), std::move(network), std::move(address));
  if (!socket) co_return socket.error();
  nc::Addr local = (*socket)->LocalAddr();
  (*socket)->Close();
  co_return local;
}

Services NewServices(std::shared_ptr<constant::Dialer> dialer) {
  return Services{std::make_shared<SocketFactory>(dialer), std::make_shared<DNSResolver>(),
                  std::make_shared<ConnectorEnvironment>(dialer)};
}

}  // namespace tarsel::component::easytier
