#pragma once
// What DOMAIN, DOMAIN-SUFFIX, DOMAIN-KEYWORD and DOMAIN-WILDCARD share: the payload is
// lower-cased and tested against the rule host as it stands. Each rule is a type of its own
// (one instance of the template), so the rule index can still tell them apart by type.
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

}  // namespace tarsel::rules::common
