#pragma once
// The parsers that other parts of the engine own (single proxies, groups, providers,
// listeners, rules, geodata matchers). The configuration parser reaches them through this
// table so that it can order, name-check and cross-check the sections on its own; the engine
// fills the table at start.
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
using SubRuleMap = std::map<std::string, RuleList>;

// One rule line split into its parts: upper-cased type, payload, target, extra parameters.
struct RuleLine {
  std::string Type;
  std::string Payload;
  std::string Target;
  std::vector<std::string> Params;
};

struct SectionParsers {
  // The built-in adapters ("DIRECT", "REJECT", ...), wrapped as usable proxies.
  std::function<ProxyPtr(const std::string& name, constant::AdapterType type)> NewBuiltIn;
  // One "proxies" entry.
  std::function<Result<ProxyPtr>(const Mapping& entry)> ParseProxy;
  // One "proxy-groups" entry, given the proxies so far, the providers and the sorted proxy and
  // provider names; the result is already wrapped as a usable proxy.
  std::function<Result<ProxyPtr>(
      const Mapping& entry, const ProxyMap& proxies, const ProviderMap& providers,
      const std::vector<std::string>& proxy_names, const std::vector<std::string>& provider_names)>
      ParseProxyGroup;
  // One "proxy-providers" entry.
  std::function<Result<ProxyProviderPtr>(const std::string& name, const Mapping& entry)>
      ParseProxyProvider;
  // The provider "default" over exactly these proxies (health check: no URL, 5000 ms
  // time-out, no interval, lazy, no expected status).
  std::function<Result<ProxyProviderPtr>(const std::string& name, std::vector<ProxyPtr> proxies)>
      NewCompatibleProvider;
  // The selector "GLOBAL" over the provider "default", falling back to "COMPATIBLE".
  std::function<Result<ProxyPtr>(const ProxyProviderPtr& provider, const ProxyPtr& fallback)>
      NewGlobalSelector;
  // One "listeners" entry.
  std::function<Result<ListenerPtr>(const Mapping& entry)> ParseListener;
  // One "rule-providers" entry.
  std::function<Result<RuleProviderPtr>(const std::string& name, const Mapping& entry)>
      ParseRuleProvider;
  // Splits a rule line; the target is required.
  std::function<RuleLine(const std::string& line)> SplitRule;
  // Builds one rule.
  std::function<Result<RulePtr>(const RuleLine& line, const SubRuleMap& sub_rules)> ParseRule;
  // Wraps a top-level rule with its disable switch and hit statistics.
  std::function<RulePtr(RulePtr rule)> WrapRule;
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
  // Refuses a path outside the home directory and the extra safe directories.
  std::function<Error(const std::string& path)> CheckSafePath;
  // The addresses of the machine's interfaces as "address/bits" texts; an error when they
  // cannot be listed.
  std::function<Result<std::vector<std::string>>()> InterfaceAddresses;
};

// The table the engine installed (the built-in default splits lines and lists the machine's
// addresses; every other entry is empty until its owner installs it).
SectionParsers& Parsers();

// Splits "TYPE,payload,target,params..." at the commas outside parentheses, trimming each
// item ("MATCH,target" has no payload).
RuleLine SplitRuleLine(const std::string& line);

}  // namespace tarsel::config
