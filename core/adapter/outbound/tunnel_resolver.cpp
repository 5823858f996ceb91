#include "adapter/outbound/tunnel_resolver.h"

#include "adapter/outbound/resolve.h"

namespace tarsel::adapter::outbound {

std::shared_ptr<dns::Resolvers> ResolverThrough(
    std::vector<dns::NameServer> servers, const std::shared_ptr<constant::ProxyAdapter>& adapter) {
  dns::Config config;
  for (auto& server : servers) {
    server.ProxyAdapter = adapter;
    config.Main.push_back(std::move(server));
  }
  auto made = dns::NewResolver(config);
  return std::make_shared<dns::Resolvers>(made.Main, made.ProxyServer, made.Direct);
}

Error TunnelNames::SetUp(bool remote_dns_resolve, const std::vector<std::string>& dns,
                         const std::shared_ptr<constant::ProxyAdapter>& adapter) {
  if (!remote_dns_resolve || dns.empty() || resolver_.load()) return {};
  if (!dns::ParseNameServer) return Error::New("no name server parser installed");
  auto servers = dns::ParseNameServer(dns);
  if (!servers) return servers.error();
  resolver_.store(ResolverThrough(std::move(*servers), adapter));
  return {};
}

constant::Task<Result<boost::asio::ip::address>> TunnelNames::Destination(
    const constant::Metadata& metadata, constant::DNSPrefer prefer) {
  auto own = resolver_.load();
  if (metadata.DstIP && (!own || metadata.Host.empty())) co_return *metadata.DstIP;
  auto r = own ? own : component::resolver::DefaultResolver.load();
  co_return co_await resolveIPWithResolver(metadata.Host, prefer, r);
}

constant::Task<Error> TunnelNames::ResolveUdp(constant::Metadata& metadata,
                                              constant::DNSPrefer prefer) {
  if ((metadata.DstIP && !Own()) || metadata.Host.empty()) co_return Error{};
  auto ip = co_await Destination(metadata, prefer);
  if (!ip) co_return Errorf("can't resolve ip: %w", ip.error());
  metadata.DstIP = *ip;
  co_return Error{};
}

}  // namespace tarsel::adapter::outbound
