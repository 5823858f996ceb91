#pragma once
// A rule of the main list with a run-time disable switch and hit and miss statistics. Every
// field is one atomic word: many connections match the same rule at once without a lock.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/atomic/value.h"
#include "constant/rule.h"
#include "rules/wrapper/atomic_time.h"

namespace tarsel::rules::wrapper {

class RuleWrapper : public constant::RuleWrapper {
 public:
  explicit RuleWrapper(std::shared_ptr<constant::Rule> rule) : rule_(std::move(rule)) {}

  std::string Adapter() const override { return rule_->Adapter(); }
  std::string Payload() const override { return rule_->Payload(); }
  std::vector<std::string> ProviderNames() const override { return rule_->ProviderNames(); }
  constant::RuleType RuleType() const override { return rule_->RuleType(); }

  // A disabled wrapper never matches and counts nothing; otherwise the wrapped rule's result,
  // counted as a hit or a miss.
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;

  bool IsDisabled() const override { return disabled_.Load(); }
  void SetDisabled(bool disabled) override { disabled_.Store(disabled); }
  uint64_t HitCount() const override { return hitCount_.Load(); }
  uint64_t MissCount() const override { return missCount_.Load(); }
  // The Unix epoch when there was none yet.
  std::chrono::system_clock::time_point HitAt() const override { return hitAt_.Load(); }
  std::chrono::system_clock::time_point MissAt() const override { return missAt_.Load(); }
  std::shared_ptr<constant::Rule> Unwrap() const override { return rule_; }

  // Count first, then stamp: a reader may see a count whose time is not stored yet.
  void Hit();
  void Miss();

 private:
  std::shared_ptr<constant::Rule> rule_;
  tarsel::common::atomic::Bool disabled_;
  tarsel::common::atomic::BasicInt<uint64_t> hitCount_;
  AtomicTime hitAt_;
  tarsel::common::atomic::BasicInt<uint64_t> missCount_;
  AtomicTime missAt_;
};

std::shared_ptr<RuleWrapper> NewRuleWrapper(std::shared_ptr<constant::Rule> rule);

}  // namespace tarsel::rules::wrapper
