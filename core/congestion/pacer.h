#pragma once
// A token bucket that spaces a controller's packets: it fills at the controller's current rate,
// holds at most a short burst, and says whether a full packet may leave now and when the next may.
#include <cstdint>
#include <functional>

#include "congestion/rtt_stats.h"

namespace tarsel::congestion {

class Pacer {
 public:
  // How the wait for the missing bytes is rounded up to a whole nanosecond.
  enum class Rounding { kFloat, kInteger };

  // `bandwidth` gives bytes per second and is asked on every use, never cached.
  Pacer(std::function<uint64_t()> bandwidth, Duration burst, uint64_t max_datagram_size,
        int64_t initial_budget, Rounding rounding);

  void SentPacket(Clock::time_point sent, uint64_t bytes);
  int64_t Budget(Clock::time_point now) const;
  // Whether `bytes` may leave at `now`.
  bool HasBudgetFor(Clock::time_point now, uint64_t bytes) const {
    return Budget(now) >= static_cast<int64_t>(bytes);
  }
  // The epoch (time_point{}) means now.
  Clock::time_point TimeUntilSend() const;
  void SetMaxDatagramSize(uint64_t bytes) { max_datagram_size_ = bytes; }

 private:
  int64_t BurstSize() const;

  std::function<uint64_t()> bandwidth_;
  Duration burst_;
  uint64_t max_datagram_size_;
  int64_t budget_at_last_sent_;
  Clock::time_point last_sent_time_{};
  Rounding rounding_;
};

}  // namespace tarsel::congestion
