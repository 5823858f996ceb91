#include "transport/sudoku/replay_protector.h"

#include <algorithm>

namespace tarsel::transport::sudoku {

ReplayProtector& ReplayProtector::Global() {
  static ReplayProtector* p = new ReplayProtector;
  return *p;
}

size_t ReplayProtector::Size() {
  std::lock_guard lock(mu_);
  return total_;
}

void ReplayProtector::PruneLocked(Clock::time_point now) {
  last_prune_ = now;
  for (auto it = users_.begin(); it != users_.end();) {
    auto& set = it->second;
    for (auto n = set.begin(); n != set.end();) {
      if (n->second <= now) {
        n = set.erase(n);
        --total_;
      } else {
        ++n;
      }
    }
    // Users that come and go must not leave their empty sets behind.
    it = set.empty() ? users_.erase(it) : std::next(it);
  }
}

bool ReplayProtector::Allow(const std::string& user, Clock::time_point now, const Nonce& nonce,
                            Clock::time_point hello_time) {
  std::lock_guard lock(mu_);
  auto& set = users_[user];
  if (now - last_prune_ > kWindow / 2 || set.size() > kPerUserLimit || total_ > kTotalLimit) {
    PruneLocked(now);
  }
  auto& entries = users_[user];
  // Over a limit, the entries closest to expiry go first.
  auto drop_soonest = [&](std::map<Nonce, Clock::time_point>& s) {
    auto soonest = std::min_element(
        s.begin(), s.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    s.erase(soonest);
    --total_;
  };
  while (entries.size() >= kPerUserLimit)
    drop_soonest(entries);
  while (total_ >= kTotalLimit) {
    auto biggest = std::max_element(users_.begin(), users_.end(), [](const auto& a, const auto& b) {
      return a.second.size() < b.second.size();
    });
    drop_soonest(biggest->second);
  }
  auto found = entries.find(nonce);
  if (found != entries.end() && found->second > now) return false;
  if (found == entries.end()) ++total_;
  entries[nonce] = std::max(now, hello_time) + kWindow;
  return true;
}

}  // namespace tarsel::transport::sudoku
