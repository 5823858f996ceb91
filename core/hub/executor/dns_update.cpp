#include "hub/executor/dns_update.h"

#include "component/resolver/resolver.h"
#include "dns/enhancer.h"
#include "dns/handler.h"
#include "dns/resolver.h"
#include "dns/server.h"
#include "dns/system_client.h"
#include "hub/executor/runtime.h"

namespace tarsel::hub::executor {

namespace resolver = component::resolver;

namespace {

dns::Config ResolverConfig(const config::DNS& section) {
  dns::Config c;
  c.Main = section.NameServer;
  c.Fallback = section.Fallback;
  c.Default = section.DefaultNameserver;
  c.ProxyServer = section.ProxyServerNameserver;
  c.DirectServer = section.DirectNameServer;
  c.DirectFollowPolicy = section.DirectFollowPolicy;
  c.IPv6Timeout = section.IPv6Timeout;
  c.FallbackIPFilter = section.FallbackIPFilter;
  c.FallbackDomainFilter = section.FallbackDomainFilter;
  c.FallbackLazyQuery = section.FallbackLazyQuery;
  c.Policy = section.NameServerPolicy;
  c.ProxyServerPolicy = section.ProxyServerPolicy;
  c.CacheAlgorithm = section.CacheAlgorithm;
  c.CacheMaxSize = static_cast<int>(section.CacheMaxSize);
  return c;
}

// A resolver of its own only when it has main upstreams (which Invalid() reports);
// otherwise the main resolver serves.
std::shared_ptr<resolver::Resolver> OrMain(const std::shared_ptr<dns::Resolver>& specific,
                                           const std::shared_ptr<dns::Resolver>& main) {
  if (specific != nullptr && specific->Invalid()) return specific;
  return main;
}

}  // namespace

void updateDNS(const config::DNS& section, bool general_ipv6) {
  // Names resolve with the system's DNS servers whenever no configured resolver is usable.
  dns::InstallSystemResolver();
  if (!section.Enable) {
    resolver::DefaultResolver.store(nullptr);
    resolver::DefaultHostMapper.store(nullptr);
    resolver::DefaultService.store(nullptr);
    resolver::ProxyServerHostResolver.store(nullptr);
    resolver::DirectHostResolver.store(nullptr);
    dns::ReCreateServer(EngineExecutor(), "", std::nullopt, nullptr);
    return;
  }

  const dns::NewResolverResult built = dns::NewResolver(ResolverConfig(section));
  auto resolvers = std::make_shared<dns::Resolvers>(built.Main, built.ProxyServer, built.Direct);

  dns::EnhancerConfig enhancer_config;
  enhancer_config.IPv6 = section.IPv6 && general_ipv6;
  enhancer_config.EnhancedMode = section.EnhancedMode;
  enhancer_config.FakeIPPool = section.FakeIPPool;
  enhancer_config.FakeIPPool6 = section.FakeIPPool6;
  enhancer_config.FakeIPSkipper =
      std::make_shared<const component::fakeip::Skipper>(section.FakeIPSkipper);
  enhancer_config.FakeIPTTL = static_cast<int>(section.FakeIPTTL);
  enhancer_config.UseHosts = section.UseHosts;
  std::shared_ptr<dns::ResolverEnhancer> enhancer = dns::NewEnhancer(enhancer_config);
  if (auto previous =
          std::dynamic_pointer_cast<dns::ResolverEnhancer>(resolver::DefaultHostMapper.load())) {
    enhancer->PatchFrom(*previous);
  }

  auto service = std::make_shared<dns::Service>(dns::newHandler(resolvers, enhancer));
  resolver::DefaultResolver.store(resolvers);
  resolver::DefaultHostMapper.store(enhancer);
  resolver::DefaultService.store(service);
  resolver::UseSystemHosts.store(section.UseSystemHosts);
  resolver::ProxyServerHostResolver.store(OrMain(built.ProxyServer, built.Main));
  resolver::DirectHostResolver.store(OrMain(built.Direct, built.Main));

  component::listen::ListenConfig listen = component::listen::NewListenConfig();
  listen.SetRouteMark(static_cast<int>(section.ListenRoutingMark));
  dns::ReCreateServer(EngineExecutor(), section.Listen, listen, service);
}

}  // namespace tarsel::hub::executor
