#include "adapter/outbound/tunnel_resolver.h"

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

}  // namespace tarsel::adapter::outbound
