#include "transport/kcptun/send_pacer.h"

#include <algorithm>

namespace tarsel::transport::kcptun {

namespace {

constexpr auto kSlack = std::chrono::milliseconds(1);

}  // namespace

SendPacer::Clock::time_point SendPacer::Reserve(size_t size, Clock::time_point now) {
  if (!Limited()) return now;
  // Time not used while idle is not saved up for a burst.
  const Clock::time_point at = std::max(now, next_);
  next_ = at + std::chrono::nanoseconds(static_cast<int64_t>(size * 1'000'000'000ull / rate_));
  return at - now <= kSlack ? now : at;
}

}  // namespace tarsel::transport::kcptun
