#pragma once
// Lists that select addresses or domain names: "geoip:"/"geosite:" codes, "rule-set:"
// provider names and plain prefixes or domain patterns. Each list carries a label (such as
// "sniffer.skip-domain") shown in messages and given to its matchers as their target name.
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "component/trie/domain_set.h"
#include "config/prefix.h"
#include "config/section_parsers.h"

namespace tarsel::config {

// The plain address ranges of one list.
class PrefixSet : public constant::IpMatcher {
 public:
  Error Add(std::string_view text);
  bool MatchIp(const boost::asio::ip::address& ip) const override;
  bool empty() const { return prefixes_.empty(); }

 private:
  std::vector<Prefix> prefixes_;
};

// The plain domain patterns of one list, as one compact set.
class DomainSetMatcher : public constant::DomainMatcher {
 public:
  explicit DomainSetMatcher(std::shared_ptr<component::trie::DomainSet> set)
      : set_(std::move(set)) {}
  bool MatchDomain(const std::string& domain) const override { return set_ && set_->Has(domain); }

 private:
  std::shared_ptr<component::trie::DomainSet> set_;
};

Result<std::vector<IpMatcherPtr>> ParseIPCIDR(const std::vector<std::string>& entries,
                                              std::shared_ptr<PrefixSet> set,
                                              const std::string& label,
                                              const RuleProviderMap& rule_providers);

Result<std::vector<DomainMatcherPtr>> ParseDomain(const std::vector<std::string>& entries,
                                                  component::trie::DomainSetBuilder* builder,
                                                  const std::string& label,
                                                  const RuleProviderMap& rule_providers);

Result<IpMatcherPtr> ParseIPRuleSet(const std::string& name, const std::string& label,
                                    const RuleProviderMap& rule_providers);
Result<DomainMatcherPtr> ParseDomainRuleSet(const std::string& name, const std::string& label,
                                            const RuleProviderMap& rule_providers);

// Text helpers shared by the section parsers.
std::vector<std::string> SplitText(std::string_view text, char sep);

}  // namespace tarsel::config
