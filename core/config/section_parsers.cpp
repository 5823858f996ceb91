#include "config/section_parsers.h"

#include "adapter/outbound/builtin.h"
#include "adapter/outbound/register.h"
#include "adapter/outboundgroup/parser.h"
#include "adapter/outboundgroup/selector.h"
#include "adapter/parser.h"
#include "adapter/provider/compatible_provider.h"
#include "adapter/provider/health_check.h"
#include "adapter/provider/parse.h"
#include "adapter/proxy.h"
#include "component/iface/iface.h"
#include "config/engine_tunnel.h"
#include "listener/parse.h"
#include "rules/bundle/bundle.h"
#include "rules/common/geoip.h"
#include "rules/common/geosite.h"
#include "rules/parser.h"
#include "rules/provider/parse.h"
#include "rules/provider/rule_set.h"

namespace tarsel::config {

namespace {

ProxyPtr NewBuiltInProxy(const std::string& name, constant::AdapterType type) {
  auto built_in = adapter::outbound::NewBuiltIn(name, type);
  if (!built_in) return nullptr;
  return adapter::NewProxy(std::move(built_in));
}

Result<ProxyPtr> ParseProxyEntry(const Mapping& entry) {
  auto proxy =
      adapter::ParseProxy(ToValue(entry), {adapter::WithTunnelForAPI(EngineTunnelHandle())});
  if (!proxy) return proxy.error();
  return ProxyPtr(std::move(*proxy));
}

Result<ProxyPtr> ParseProxyGroupEntry(const Mapping& entry, const ProxyMap& proxies,
                                      ProviderMap& providers,
                                      const std::vector<std::string>& proxy_names,
                                      const std::vector<std::string>& provider_names) {
  return adapter::outboundgroup::ParseProxyGroup(ToValue(entry), proxies, providers, proxy_names,
                                                 provider_names);
}

Result<ProxyProviderPtr> ParseProxyProviderEntry(const std::string& name, const Mapping& entry) {
  return adapter::provider::ParseProxyProvider(name, ToValue(entry), EngineTunnelHandle());
}

Result<ListenerPtr> ParseListenerEntry(const Mapping& entry) {
  return listener::ParseListener(ToValue(entry));
}

Result<RuleProviderPtr> ParseRuleProviderEntry(const std::string& name, const Mapping& entry) {
  return rules::provider::ParseRuleProvider(name, ToValue(entry), rules::ParseRule,
                                            EngineTunnelHandle(), rules::bundle::MakeBundleFile);
}

// RULE-SET rules look their providers up in the table the tunnel holds at the time.
RuleProviderPtr LookUpRuleProvider(const std::string& name) {
  auto table = tunnel::DefaultTunnel()->RuleProviders();
  if (!table) return nullptr;
  auto it = table->find(name);
  return it == table->end() ? nullptr : it->second;
}

Result<ProxyProviderPtr> NewDefaultProvider(const std::string& name,
                                            std::vector<ProxyPtr> proxies) {
  auto hc = std::make_shared<adapter::provider::HealthCheck>(proxies, "", 5000, 0, true,
                                                             adapter::provider::Ranges{});
  auto provider = adapter::provider::NewCompatibleProvider(name, std::move(proxies), hc);
  if (!provider) return provider.error();
  return ProxyProviderPtr(std::move(*provider));
}

Result<ProxyPtr> NewGlobal(const ProxyProviderPtr& provider, const ProxyPtr& fallback) {
  adapter::outboundgroup::GroupBaseOption option;
  option.Name = "GLOBAL";
  option.Type = constant::AdapterType::Selector;
  option.EmptyFallback = fallback;
  option.Providers = {provider};
  auto selector = adapter::outboundgroup::NewSelector("", std::move(option), false, "");
  if (!selector) return selector.error();
  return ProxyPtr(adapter::NewProxy(std::move(*selector)));
}

Result<std::vector<std::string>> InterfaceAddressTexts() {
  auto interfaces = component::iface::Interfaces();
  if (!interfaces) return interfaces.error();
  std::vector<std::string> out;
  for (const auto& [name, iface] : *interfaces) {
    for (const auto& prefix : iface->Addresses)
      out.push_back(prefix.String());
  }
  return out;
}

}  // namespace

common::structure::Value ToValue(const Mapping& m) {
  common::structure::Value v = common::structure::Value::MakeMap();
  for (const auto& [key, item] : m)
    v.AsMap().push_back({common::structure::Value::String(key), item});
  return v;
}

SectionParsers& Parsers() {
  static SectionParsers parsers = [] {
    adapter::outbound::RegisterProxyTypes();
    SectionParsers p;
    p.NewBuiltIn = NewBuiltInProxy;
    p.ParseProxy = ParseProxyEntry;
    p.ParseProxyGroup = ParseProxyGroupEntry;
    p.ParseProxyProvider = ParseProxyProviderEntry;
    p.NewCompatibleProvider = NewDefaultProvider;
    p.NewGlobalSelector = NewGlobal;
    p.ParseListener = ParseListenerEntry;
    p.ParseRuleProvider = ParseRuleProviderEntry;
    p.NewGeoSiteMatcher = [](const std::string& code,
                             const std::string& label) -> Result<DomainMatcherPtr> {
      auto rule = rules::common::NewGEOSITE(code, label);
      if (!rule) return rule.error();
      return DomainMatcherPtr(std::move(*rule));
    };
    p.NewGeoIPMatcher = [](const std::string& code,
                           const std::string& label) -> Result<IpMatcherPtr> {
      auto rule = rules::common::NewGEOIP(code, label, false, true);
      if (!rule) return rule.error();
      // The fallback filter asks the opposite question: is this answer foreign?
      if (label == "dns.fallback-filter.geoip") {
        return IpMatcherPtr(std::make_shared<rules::common::DnsFallbackFilter>(*rule));
      }
      return IpMatcherPtr(std::move(*rule));
    };
    p.ParseRule = rules::ParseRule;
    rules::provider::SetTunnel(LookUpRuleProvider);
    p.NewDomainRuleSetMatcher = [](const RuleProviderPtr& provider, const std::string&) {
      return rules::provider::NewDomainRuleSetMatcher(provider);
    };
    p.NewIPRuleSetMatcher = [](const RuleProviderPtr& provider, const std::string&) {
      return rules::provider::NewIPRuleSetMatcher(provider);
    };
    p.InterfaceAddresses = InterfaceAddressTexts;
    return p;
  }();
  return parsers;
}

}  // namespace tarsel::config
