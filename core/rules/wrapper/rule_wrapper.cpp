/*
 * Passes matches on to a wrapped rule while counting hits and misses. Misses come from two places:
 * the wrapper's own counter, raised when it is asked directly, and the ledgers it is attached to,
 * which record whole stretches. Readers combine both, and one mutex guards the list of
 * attachments.
 */
#include "rules/wrapper/rule_wrapper.h"

#include <algorithm>

namespace tarsel::rules::wrapper {

namespace {
std::chrono::system_clock::time_point TimeFromNanos(int64_t nanos) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(nanos)));
}
}  // namespace

std::pair<bool, std::string> RuleWrapper::Match(constant::Metadata& metadata,
                                                const constant::RuleMatchHelper& helper) {
  // A disabled rule reports no match and counts neither a hit nor a miss.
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

void RuleWrapper::SetDisabled(bool disabled) {
  // Shares the lock with Attach, so a ledger being attached meanwhile cannot end up with an
  // outdated switch.
  std::lock_guard lock(attachments_mu_);
  disabled_.Store(disabled);
  for (const Attachment& a : attachments_)
    a.ledger->SetDisabled(a.position, disabled);
}

uint64_t RuleWrapper::MissCount() const {
  std::lock_guard lock(attachments_mu_);
  uint64_t count = missCount_.Load();
  for (const Attachment& a : attachments_)
    count += a.ledger->Count(a.position);
  return count;
}

std::chrono::system_clock::time_point RuleWrapper::MissAt() const {
  std::lock_guard lock(attachments_mu_);
  auto latest = missAt_.Load();
  for (const Attachment& a : attachments_) {
    // A ledger without a miss gives 0, the epoch, which loses to any later time.
    const auto at = TimeFromNanos(a.ledger->LastAt(a.position));
    latest = std::max(latest, at);
  }
  return latest;
}

void RuleWrapper::Attach(MissLedger* ledger, size_t position) {
  std::lock_guard lock(attachments_mu_);
  attachments_.push_back({ledger, position});
  ledger->SetDisabled(position, disabled_.Load());
}

// Moves the ledger's misses into the wrapper's own counter: 5 own and 3 in the ledger still total
// 8 afterwards. The ledger must still be alive, as it is read here.
void RuleWrapper::Detach(const MissLedger* ledger) {
  std::lock_guard lock(attachments_mu_);
  std::erase_if(attachments_, [this, ledger](const Attachment& a) {
    if (a.ledger != ledger) return false;
    const uint64_t count = a.ledger->Count(a.position);
    if (count == 0) return true;
    missCount_.Add(count);
    const auto at = TimeFromNanos(a.ledger->LastAt(a.position));
    // Stored only if later, so an old ledger stamp does not set the time back.
    if (at > missAt_.Load()) missAt_.Store(at);
    return true;
  });
}

std::shared_ptr<RuleWrapper> NewRuleWrapper(std::shared_ptr<constant::Rule> rule) {
  return std::make_shared<RuleWrapper>(std::move(rule));
}

}  // namespace tarsel::rules::wrapper
