#pragma once
// The host rules DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD and DOMAIN-WILDCARD: the payload is
// lower-cased and tested against the rule host as it stands. Each rule is a type of its own
// (one instance of the template), so the rule index can still tell them apart by type.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "rules/common/base.h"
#include "rules/common/text.h"

namespace tarsel::rules::common {

using HostTest = bool (*)(std::string_view host, std::string_view pattern);

template <constant::RuleType kRuleType, HostTest kMatches>
class HostRule : public Base {
 public:
  HostRule(const std::string& payload, std::string adapter)
      : Base(std::move(adapter)), pattern_(ToLower(payload)) {}

  constant::RuleType RuleType() const override { return kRuleType; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper&) override {
    return {kMatches(metadata.RuleHost(), pattern_), Adapter()};
  }
  std::string Payload() const override { return pattern_; }

 private:
  std::string pattern_;
};

// The parser's constructor of a host rule: `Rule` for `payload`, naming `adapter`.
template <class Rule>
std::shared_ptr<Rule> NewHostRule(const std::string& payload, const std::string& adapter) {
  return std::make_shared<Rule>(payload, adapter);
}

// DOMAIN: the host equals the domain.
bool HostEquals(std::string_view host, std::string_view domain);
using Domain = HostRule<constant::RuleType::Domain, HostEquals>;
inline constexpr auto NewDomain = &NewHostRule<Domain>;

// DOMAIN-SUFFIX: true when `host` equals `suffix` or ends with "." followed by it.
bool HasDomainSuffix(std::string_view host, std::string_view suffix);
using DomainSuffix = HostRule<constant::RuleType::DomainSuffix, HasDomainSuffix>;
inline constexpr auto NewDomainSuffix = &NewHostRule<DomainSuffix>;

// DOMAIN-KEYWORD: the keyword occurs anywhere in the host.
bool HostContains(std::string_view host, std::string_view keyword);
using DomainKeyword = HostRule<constant::RuleType::DomainKeyword, HostContains>;
inline constexpr auto NewDomainKeyword = &NewHostRule<DomainKeyword>;

// DOMAIN-WILDCARD: the host matches a pattern of "*" (any run of bytes) and "?" (one byte).
bool HostMatchesWildcard(std::string_view host, std::string_view pattern);
using DomainWildcard = HostRule<constant::RuleType::DomainWildcard, HostMatchesWildcard>;
inline constexpr auto NewDomainWildcard = &NewHostRule<DomainWildcard>;

}  // namespace tarsel::rules::common
