#pragma once
// The parsers that other parts of the engine own (single proxies, groups, providers,
// listeners, rules, geodata matchers). The configuration parser reaches them through this
// table so that it can order, name-check and cross-check the sections on its own. Entries
// whose owner exists are filled with the owner's parser; the rest stay empty until their
// owner installs itself, and a configuration that needs an empty entry fails to parse.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "common/structure/value.h"
#include "constant/adapter_type.h"
#include "constant/adapters.h"
#include "constant/provider/provider.h"
#include "constant/rule.h"
#include "constant/tunnel.h"
#include "rules/common/payload.h"

namespace tarsel::config {

using Mapping = std::map<std::string, common::structure::Value>;
using ProxyPtr = std::shared_ptr<constant::Proxy>;
using ProxyProviderPtr = std::shared_ptr<constant::provider::ProxyProvider>;
using RuleProviderPtr = std::shared_ptr<constant::provider::RuleProvider>;
using RulePtr = std::shared_ptr<constant::Rule>;
using ListenerPtr = std::shared_ptr<constant::InboundListener>;
using DomainMatcherPtr = std::shared_ptr<const constant::DomainMatcher>;
using IpMatcherPtr = std::shared_ptr<const constant::IpMatcher>;

using ProxyMap = std::map<std::string, ProxyPtr>;
using ProviderMap = std::map<std::string, ProxyProviderPtr>;
using RuleProviderMap = std::map<std::string, RuleProviderPtr>;
using RuleList = std::vector<RulePtr>;
// Named sub-rule lists as the tunnel takes them.
using SubRuleMap = std::map<std::string, RuleList>;
// The same lists as the rule parser builds SUB-RULE rules over. Those rules hold the table
// weakly, so it must live as long as the rules are in use.
using SubRuleTable = rules::common::SubRuleLists;
using SubRulesPtr = std::shared_ptr<const SubRuleTable>;

struct SectionParsers {
  // The built-in adapters ("DIRECT", "REJECT", ...), wrapped as usable proxies (null for a
  // kind that is not built in). Default: adapter/outbound's built-ins.
  std::function<ProxyPtr(const std::string& name, constant::AdapterType type)> NewBuiltIn;
  // One "proxies" entry. Default: adapter::ParseProxy over the types adapter/outbound
  // registers, handing the proxy the engine's tunnel.
  std::function<Result<ProxyPtr>(const Mapping& entry)> ParseProxy;
  // One "proxy-groups" entry, given the proxies so far, the providers and the sorted proxy and
  // provider names; the result is already wrapped as a usable proxy. A group that lists
  // proxies itself adds its own provider to `providers` under its name. Default:
  // adapter::outboundgroup::ParseProxyGroup.
  std::function<Result<ProxyPtr>(
      const Mapping& entry, const ProxyMap& proxies, ProviderMap& providers,
      const std::vector<std::string>& proxy_names, const std::vector<std::string>& provider_names)>
      ParseProxyGroup;
  // One "proxy-providers" entry. Default: adapter::provider::ParseProxyProvider, handing the
  // provider's proxies the engine's tunnel.
  std::function<Result<ProxyProviderPtr>(const std::string& name, const Mapping& entry)>
      ParseProxyProvider;
  // The provider "default" over exactly these proxies (health check: no URL, 5000 ms
  // time-out, no interval, lazy, no expected status). Default: the compatible provider.
  std::function<Result<ProxyProviderPtr>(const std::string& name, std::vector<ProxyPtr> proxies)>
      NewCompatibleProvider;
  // The selector "GLOBAL" over the provider "default", falling back to "COMPATIBLE".
  // Default: the selector group.
  std::function<Result<ProxyPtr>(const ProxyProviderPtr& provider, const ProxyPtr& fallback)>
      NewGlobalSelector;
  // One "listeners" entry. Default: listener::ParseListener.
  std::function<Result<ListenerPtr>(const Mapping& entry)> ParseListener;
  // One "rule-providers" entry.
  std::function<Result<RuleProviderPtr>(const std::string& name, const Mapping& entry)>
      ParseRuleProvider;
  // Builds one rule from its split line. Default: rules::ParseRule.
  rules::common::ParseRuleFunc ParseRule;
  // Geodata matchers named after the list they come from.
  std::function<Result<DomainMatcherPtr>(const std::string& code, const std::string& label)>
      NewGeoSiteMatcher;
  std::function<Result<IpMatcherPtr>(const std::string& code, const std::string& label)>
      NewGeoIPMatcher;
  // Rule-set matchers over a provider, matching the destination without resolving.
  std::function<DomainMatcherPtr(const RuleProviderPtr& provider, const std::string& label)>
      NewDomainRuleSetMatcher;
  std::function<IpMatcherPtr(const RuleProviderPtr& provider, const std::string& label)>
      NewIPRuleSetMatcher;
  // The addresses of the machine's interfaces as "address/bits" texts; an error when they
  // cannot be listed. Default: the interface table of component/iface.
  std::function<Result<std::vector<std::string>>()> InterfaceAddresses;
};

// A configuration mapping as one structure value (what the other parts' parsers take).
common::structure::Value ToValue(const Mapping& m);

// The table in force.
SectionParsers& Parsers();

}  // namespace tarsel::config
