#pragma once
// Listeners, rule providers, sub-rules, rules and hosts from the configuration.
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "common/errors/result.h"
#include "component/resolver/host_value.h"
#include "component/trie/domain_trie.h"
#include "config/raw_config.h"
#include "config/section_parsers.h"

namespace tarsel::config {

using component::resolver::HostValue;

using HostTrie = component::trie::DomainTrie<HostValue>;
using ListenerMap = std::map<std::string, ListenerPtr>;

Result<ListenerMap> ParseListeners(const RawConfig& raw);
Result<RuleProviderMap> ParseRuleProviders(const RawConfig& raw);
// The returned table is the one the SUB-RULE rules in it refer to (weakly): keep it.
Result<std::shared_ptr<SubRuleTable>> ParseSubRules(const RawConfig& raw, const ProxyMap& proxies,
                                                    const RuleProviderMap& rule_providers);
Error VerifySubRuleCircularReferences(const std::string& name, const SubRuleTable& sub_rules,
                                      std::vector<std::string> path);
// `label` is "rules" for the top-level list (whose rules are wrapped) or "sub-rules[name]".
// `sub_rules` may be null when the configuration has none.
Result<RuleList> ParseRules(const std::vector<std::string>& lines, const ProxyMap& proxies,
                            const RuleProviderMap& rule_providers, const SubRulesPtr& sub_rules,
                            const std::string& label);
Result<std::shared_ptr<HostTrie>> ParseHosts(const RawConfig& raw);

}  // namespace tarsel::config
