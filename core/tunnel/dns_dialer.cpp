#include "tunnel/dns_dialer.h"

#include "common/net/wrappers.h"
#include "component/dialer/dialer.h"
#include "context/cancel/context.h"
#include "tunnel/statistic/tracker.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel {

namespace conn = common::net::conn;
namespace dialer = component::dialer;
namespace resolver = component::resolver;
using constant::Metadata;
using constant::MetadataPtr;

namespace {

// The DNS resolver as the network base's dialer asks it for a server's addresses.
class DialResolver final : public dialer::Resolver {
 public:
  explicit DialResolver(std::shared_ptr<resolver::Resolver> r) : r_(std::move(r)) {}
  boost::asio::awaitable<Result<std::vector<dialer::address>>> Lookup(
      std::string host, dialer::LookupFamily family) override {
    switch (family) {
      case dialer::LookupFamily::kV4:
        return resolver::LookupIPv4WithResolver(std::move(host), r_);
      case dialer::LookupFamily::kV6:
        return resolver::LookupIPv6WithResolver(std::move(host), r_);
      default:
        return resolver::LookupIPWithResolver(std::move(host), r_);
    }
  }

 private:
  std::shared_ptr<resolver::Resolver> r_;
};

std::string AddrPortText(const Metadata& m) {
  return conn::JoinHostPort(constant::IPText(m.DstIP), m.DstPort);
}

}  // namespace

struct DNSDialer::Way {
  std::shared_ptr<constant::ProxyAdapter> adapter;
  RulePtr rule;
  std::vector<dialer::Option> options;
};

DNSDialer::DNSDialer(std::shared_ptr<resolver::Resolver> r,
                     std::shared_ptr<constant::ProxyAdapter> proxy_adapter, std::string proxy_name,
                     std::shared_ptr<Tunnel> tunnel)
    : r_(std::move(r)),
      proxyAdapter_(std::move(proxy_adapter)),
      proxyName_(std::move(proxy_name)),
      tunnel_(std::move(tunnel)) {}

std::shared_ptr<DNSDialer> NewDNSDialer(std::shared_ptr<resolver::Resolver> r,
                                        std::shared_ptr<constant::ProxyAdapter> proxy_adapter,
                                        std::string proxy_name) {
  return std::make_shared<DNSDialer>(std::move(r), std::move(proxy_adapter), std::move(proxy_name),
                                     DefaultTunnel());
}

conn::Task<Error> DNSDialer::resolve(Metadata& m) {
  if (m.DstIP) co_return Error{};
  auto resolving = resolver::ResolveIPWithResolver(m.Host, r_);
  auto ip = co_await std::move(resolving);
  if (!ip) co_return ip.error();
  m.DstIP = *ip;
  co_return Error{};
}

conn::Task<Result<DNSDialer::Way>> DNSDialer::chooseWay(MetadataPtr m) {
  Way way;
  way.adapter = proxyAdapter_;
  if (way.adapter || proxyName_.empty()) co_return way;
  if (proxyName_ == "RULES") {
    auto resolving = resolve(*m);
    if (Error err = co_await std::move(resolving)) co_return err;
    auto choosing = tunnel_->ResolveMetadata(m);
    MatchResult choice = co_await std::move(choosing);
    if (choice.err) co_return choice.err;
    if (!choice.proxy) co_return Errorf("proxy %s not found", "DIRECT");
    way.adapter = choice.proxy;
    way.rule = choice.rule;
    co_return way;
  }
  auto proxies = tunnel_->Proxies();
  if (auto it = proxies->find(proxyName_); it != proxies->end()) {
    way.adapter = it->second;
    m->SpecialProxy = proxyName_;
  } else {
    // Not a proxy: the name of the network interface to leave by.
    way.options.push_back(dialer::WithInterface(proxyName_));
  }
  co_return way;
}

conn::Task<Result<DNSDialer::Way>> DNSDialer::innerWay(MetadataPtr m, const std::string& address) {
  m->Type = constant::INNER;
  if (Error err = m->SetRemoteAddress(address)) co_return err;
  if (m->NetWork == constant::UDP) {
    auto resolving = resolve(*m);
    if (Error err = co_await std::move(resolving)) co_return err;
  }
  auto choosing = chooseWay(m);
  co_return co_await std::move(choosing);
}

conn::Task<Result<conn::ConnPtr>> DNSDialer::DialContext(context::ContextPtr ctx,
                                                         std::string network, std::string address) {
  auto m = std::make_shared<Metadata>();
  m->NetWork = network.find("tcp") == std::string::npos ? constant::UDP : constant::TCP;
  auto choosing = innerWay(m, address);
  auto way = co_await std::move(choosing);
  if (!way) co_return way.error();
  const auto& adapter = way->adapter;
  statistic::Manager* manager = tunnel_->GetManager();

  if (m->NetWork == constant::UDP) {
    if (!adapter) {
      auto dialing = dialer::DialContext(network, AddrPortText(*m), way->options);
      co_return co_await std::move(dialing);
    }
    auto listening = listenThroughAdapter(ctx, m, *way);
    auto pc = co_await std::move(listening);
    if (!pc) co_return pc.error();
    const auto to = m->UDPAddr();
    co_return common::net::NewBindPacketConn(
        *pc, to ? conn::Addr::Udp(to->address(), to->port()) : conn::Addr());
  }

  if (!adapter) {
    auto options = way->options;
    if (r_) options.push_back(dialer::WithResolver(std::make_shared<DialResolver>(r_)));
    auto dialing = dialer::DialContext(network, address, options);
    co_return co_await std::move(dialing);
  }
  if (adapter->IsL3Protocol(*m)) {
    auto resolving = resolve(*m);
    if (Error err = co_await std::move(resolving)) co_return err;
    m->Host.clear();
  }
  auto dialing = adapter->DialContext(ctx, m);
  auto c = co_await std::move(dialing);
  if (!c) {
    tunnel_->LogMetadataErr(*m, way->rule.get(), *adapter, c.error());
    co_return c.error();
  }
  tunnel_->LogMetadata(*m, way->rule.get(), **c);
  co_return conn::ConnPtr(statistic::NewTCPTracker(*c, manager, m, way->rule.get(), 0, 0, false));
}

conn::Task<Result<conn::PacketConnPtr>> DNSDialer::ListenPacket(context::ContextPtr ctx,
                                                                std::string network,
                                                                std::string address) {
  auto m = std::make_shared<Metadata>();
  m->NetWork = constant::UDP;
  auto choosing = innerWay(m, address);
  auto way = co_await std::move(choosing);
  if (!way) co_return way.error();
  const auto& adapter = way->adapter;

  if (!adapter) {
    auto d = dialer::NewDialer(way->options);
    const conn::Addr remote = conn::Addr::Udp(*m->DstIP, m->DstPort);
    auto listening = d->ListenPacket(ctx, network, "", remote);
    co_return co_await std::move(listening);
  }
  auto listening = listenThroughAdapter(ctx, m, *way);
  co_return co_await std::move(listening);
}

conn::Task<Result<conn::PacketConnPtr>> DNSDialer::listenThroughAdapter(context::ContextPtr ctx,
                                                                        MetadataPtr m, Way way) {
  const auto& adapter = way.adapter;
  if (!adapter->SupportUDP()) {
    co_return Errorf("proxy adapter [%s] UDP is not supported", adapter->Name());
  }
  auto listening = adapter->ListenPacketContext(ctx, m);
  auto pc = co_await std::move(listening);
  if (!pc) {
    tunnel_->LogMetadataErr(*m, way.rule.get(), *adapter, pc.error());
    co_return pc.error();
  }
  tunnel_->LogMetadata(*m, way.rule.get(), **pc);
  co_return conn::PacketConnPtr(
      statistic::NewUDPTracker(*pc, tunnel_->GetManager(), m, way.rule.get(), 0, 0, false));
}

}  // namespace tarsel::tunnel
