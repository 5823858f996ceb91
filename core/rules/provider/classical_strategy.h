#pragma once
// A classical rule set: ordinary rule lines without targets, matched in order.
#include <memory>
#include <vector>

#include "rules/provider/strategy.h"

namespace tarsel::rules::provider {

class ClassicalStrategy final : public RuleStrategy {
 public:
  explicit ClassicalStrategy(common::ParseRuleFunc parser) : parser_(std::move(parser)) {}

  RuleBehavior Behavior() const override { return RuleBehavior::Classical; }
  int Count() const override { return count_; }
  void FinishInsert() override {}
  // RULE-SET, SUB-RULE and MATCH lines are refused; parameters start at the third field.
  void Insert(const std::string& line) override;
  // True when any rule matches; the rules' targets play no part.
  bool Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) override;
  void Reset() override;

 private:
  common::ParseRuleFunc parser_;
  std::vector<std::shared_ptr<constant::Rule>> rules_;
  int count_ = 0;
};

}  // namespace tarsel::rules::provider
