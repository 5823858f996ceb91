#include "rules/wrapper/rule_wrapper.h"

namespace tarsel::rules::wrapper {

std::pair<bool, std::string> RuleWrapper::Match(constant::Metadata& metadata,
                                                const constant::RuleMatchHelper& helper) {
  if (IsDisabled()) return {false, ""};
  auto result = rule_->Match(metadata, helper);
  if (result.first) {
    Hit();
  } else {
    Miss();
  }
  return result;
}

void RuleWrapper::Hit() {
  hitCount_.Add(1);
  hitAt_.Store(std::chrono::system_clock::now());
}

void RuleWrapper::Miss() {
  missCount_.Add(1);
  missAt_.Store(std::chrono::system_clock::now());
}

std::shared_ptr<RuleWrapper> NewRuleWrapper(std::shared_ptr<constant::Rule> rule) {
  return std::make_shared<RuleWrapper>(std::move(rule));
}

}  // namespace tarsel::rules::wrapper
