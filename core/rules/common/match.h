#pragma once
// MATCH: matches every connection; the last rule of a list names the default target.
#include <memory>
#include <string>
#include <utility>

#include "rules/common/base.h"

namespace tarsel::rules::common {

// Named MatchRule because a C++ class cannot have a member function of its own name.
class MatchRule : public Base {
 public:
  explicit MatchRule(std::string adapter) : Base(std::move(adapter)) {}

  constant::RuleType RuleType() const override { return constant::RuleType::Match; }
  std::pair<bool, std::string> Match(constant::Metadata&,
                                     const constant::RuleMatchHelper&) override {
    return {true, Adapter()};
  }
  std::string Payload() const override { return ""; }

 private:
};

inline std::shared_ptr<MatchRule> NewMatch(const std::string& adapter) {
  return std::make_shared<MatchRule>(adapter);
}

}  // namespace tarsel::rules::common
