#pragma once
// SendPacer: the "ratelimit" setting of a session, in bytes per second. Datagrams are spaced so
// that on average no more leave; a datagram due within a millisecond goes at once (its share
// still counts), which saves a timer wait per datagram without letting bursts grow.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarsel::transport::kcptun {

class SendPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Zero: no limit.
  explicit SendPacer(uint64_t bytes_per_second) : rate_(bytes_per_second) {}

  bool Limited() const { return rate_ > 0; }
  // The time a datagram of `size` bytes may leave, given the time now; books its share.
  Clock::time_point Reserve(size_t size, Clock::time_point now);

 private:
  uint64_t rate_;
  Clock::time_point next_{};
};

}  // namespace tarsel::transport::kcptun
