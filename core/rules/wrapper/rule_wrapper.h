#pragma once
// A rule of the main list with a run-time disable switch and hit and miss statistics. Every
// counter is one atomic word: many connections match the same rule at once without a lock.
// A walk through an indexed list counts its misses in bulk in the list's miss ledger; the
// wrapper adds what the ledgers it is attached to hold for its position.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/atomic/value.h"
#include "constant/rule.h"
#include "rules/wrapper/atomic_time.h"
#include "rules/wrapper/miss_ledger.h"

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
  void SetDisabled(bool disabled) override;
  uint64_t HitCount() const override { return hitCount_.Load(); }
  uint64_t MissCount() const override;
  // The Unix epoch when there was none yet.
  std::chrono::system_clock::time_point HitAt() const override { return hitAt_.Load(); }
  std::chrono::system_clock::time_point MissAt() const override;
  std::shared_ptr<constant::Rule> Unwrap() const override { return rule_; }

  // Count first, then stamp: a reader may see a count whose time is not stored yet.
  void Hit();
  void Miss();

  // Misses that `ledger` records for `position` count as this wrapper's from now on; the
  // ledger also learns whether the wrapper is disabled. A wrapper listed twice is attached
  // twice. Detach folds the ledger's misses into the wrapper's own counters; the ledger's
  // owner calls it before the ledger goes.
  void Attach(MissLedger* ledger, size_t position);
  void Detach(const MissLedger* ledger);

 private:
  struct Attachment {
    MissLedger* ledger;
    size_t position;
  };

  std::shared_ptr<constant::Rule> rule_;
  tarsel::common::atomic::Bool disabled_;
  tarsel::common::atomic::BasicInt<uint64_t> hitCount_;
  AtomicTime hitAt_;
  tarsel::common::atomic::BasicInt<uint64_t> missCount_;
  AtomicTime missAt_;
  // Rarely touched: attach and detach when a list is indexed or dropped, reads of the
  // statistics, and the disable switch.
  mutable std::mutex attachments_mu_;
  std::vector<Attachment> attachments_;
};

std::shared_ptr<RuleWrapper> NewRuleWrapper(std::shared_ptr<constant::Rule> rule);

}  // namespace tarsel::rules::wrapper
