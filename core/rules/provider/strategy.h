#pragma once
// The content of a rule set, by behaviour: a succinct domain set, an IP range set or a list of
// classical rules. A strategy is filled once (Reset, Insert..., FinishInsert) by one task, then
// published by its provider and only read; a reload always fills a fresh one.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "constant/provider/types.h"
#include "constant/rule.h"
#include "rules/common/payload.h"

namespace tarsel::rules::provider {

using constant::provider::RuleBehavior;

class RuleStrategy {
 public:
  virtual ~RuleStrategy() = default;
  virtual RuleBehavior Behavior() const = 0;
  virtual int Count() const = 0;
  virtual void FinishInsert() = 0;
  // Adds one entry; a bad one is skipped with a warning in the log.
  virtual void Insert(const std::string& entry) = 0;
  virtual bool Match(constant::Metadata& metadata, const constant::RuleMatchHelper& helper) = 0;
  virtual void Reset() = 0;
};

// The strategies that read the ready-built body of a TRS file.
class TrsRuleStrategy : public RuleStrategy {
 public:
  virtual Error FromTrs(std::istream& body, int64_t count) = 0;
};

using StrategyPtr = std::shared_ptr<RuleStrategy>;

// An empty strategy for the behaviour; null for an unknown one.
StrategyPtr NewStrategy(RuleBehavior behavior, const common::ParseRuleFunc& parser);

}  // namespace tarsel::rules::provider
