#pragma once
// The "dns" section read into the record the resolver is built from.
#include <optional>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/fakeip/pool.h"
#include "component/fakeip/skipper.h"
#include "config/matchers.h"
#include "config/nameserver.h"
#include "config/raw_config.h"

namespace tarsel::config {

using dns::Policy;

struct DNS {
  bool Enable = false;
  bool PreferH3 = false;
  bool IPv6 = false;
  uint32_t IPv6Timeout = 0;
  bool UseHosts = false;
  bool UseSystemHosts = false;
  std::vector<config::NameServer> NameServer;
  std::vector<config::NameServer> Fallback;
  std::vector<config::NameServer> DefaultNameserver;
  std::vector<config::NameServer> ProxyServerNameserver;
  std::vector<config::NameServer> DirectNameServer;
  bool DirectFollowPolicy = false;
  std::vector<Policy> NameServerPolicy;
  std::vector<Policy> ProxyServerPolicy;
  std::string Listen;
  int64_t ListenRoutingMark = 0;
  constant::DNSMode EnhancedMode;
  // Set whenever the section's range is not empty.
  std::optional<Prefix> FakeIPRange;
  std::optional<Prefix> FakeIPRange6;
  // Only in fake-ip mode.
  component::fakeip::Skipper FakeIPSkipper;
  std::shared_ptr<component::fakeip::Pool> FakeIPPool;
  std::shared_ptr<component::fakeip::Pool> FakeIPPool6;
  int64_t FakeIPTTL = 0;
  bool StoreFakeIP = false;
  std::vector<IpMatcherPtr> FallbackIPFilter;
  std::vector<DomainMatcherPtr> FallbackDomainFilter;
  bool FallbackLazyQuery = false;
  std::string CacheAlgorithm;
  int64_t CacheMaxSize = 0;
};

Result<DNS> ParseDNS(const RawConfig& raw, const RuleProviderMap& rule_providers);

// `section` is "dns.nameserver-policy" or "dns.proxy-server-nameserver-policy".
Result<std::vector<Policy>> ParseNameServerPolicy(const common::structure::Value& policy,
                                                  const std::string& section,
                                                  const RuleProviderMap& rule_providers,
                                                  bool respect_rules, bool prefer_h3);

Result<RuleList> ParseFakeIPRules(const std::vector<std::string>& entries,
                                  const RuleProviderMap& rule_providers);

// A text gives a list of one; a list gives its items in text form; anything else fails with
// "value format error, must be string or array".
Result<std::vector<std::string>> ToStringList(const common::structure::Value& value);

}  // namespace tarsel::config
