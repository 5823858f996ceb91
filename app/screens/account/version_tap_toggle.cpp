/*
 * Counts taps in a sliding window, dropping old ones first, so at most four stay stored between
 * calls.
 */
#include "app/screens/account/version_tap_toggle.h"

#include <algorithm>

namespace nerovik::account {

bool VersionTapCounter::tap(const QDateTime& now) {
  std::erase_if(taps_, [&](const QDateTime& at) { return at.msecsTo(now) > 2000; });
  taps_.push_back(now);
  if (taps_.size() < 5) return false;
  taps_.clear();
  return true;
}

}  // namespace nerovik::account
