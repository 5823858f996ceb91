#include "congestion/pacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarsel::congestion {

namespace {
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr Duration kMinimumDelay = std::chrono::milliseconds(1);

// bw × ns, or nothing when it does not fit a signed 64-bit count (an infinite estimate).
bool ProductFits(uint64_t bw, int64_t ns, int64_t* out) {
  if (bw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  return !__builtin_mul_overflow(static_cast<int64_t>(bw), ns, out);
}
}  // namespace

Pacer::Pacer(std::function<uint64_t()> bandwidth, Duration burst, uint64_t max_datagram_size,
             int64_t initial_budget, Rounding rounding)
    : bandwidth_(std::move(bandwidth)),
      burst_(burst),
      max_datagram_size_(max_datagram_size),
      budget_at_last_sent_(initial_budget),
      rounding_(rounding) {}

int64_t Pacer::BurstSize() const {
  int64_t product = 0;
  const int64_t by_rate =
      ProductFits(bandwidth_(), burst_.count(), &product) ? product / kNanosPerSecond : 0;
  return std::max(by_rate, static_cast<int64_t>(10 * max_datagram_size_));
}

int64_t Pacer::Budget(Clock::time_point now) const {
  if (last_sent_time_ == Clock::time_point{}) return BurstSize();
  int64_t product = 0;
  if (!ProductFits(bandwidth_(), (now - last_sent_time_).count(), &product)) return BurstSize();
  return std::min(budget_at_last_sent_ + product / kNanosPerSecond, BurstSize());
}

void Pacer::SentPacket(Clock::time_point sent, uint64_t bytes) {
  const int64_t budget = Budget(sent);
  const auto size = static_cast<int64_t>(bytes);
  budget_at_last_sent_ = size > budget ? 0 : budget - size;
  last_sent_time_ = sent;
}

Clock::time_point Pacer::TimeUntilSend() const {
  if (budget_at_last_sent_ >= static_cast<int64_t>(max_datagram_size_)) return {};
  const auto missing =
      static_cast<uint64_t>(static_cast<int64_t>(max_datagram_size_) - budget_at_last_sent_);
  const uint64_t bw = bandwidth_();
  // A rate of 0 lets nothing out; asking again after the shortest wait is the cheapest answer.
  Duration delay{0};
  if (bw != 0) {
    if (rounding_ == Rounding::kFloat) {
      delay = Duration(static_cast<int64_t>(
          std::ceil(static_cast<double>(missing) * 1e9 / static_cast<double>(bw))));
    } else {
      const unsigned __int128 scaled = static_cast<unsigned __int128>(missing) * kNanosPerSecond;
      auto quotient = static_cast<uint64_t>(scaled / bw);
      if (scaled % bw != 0) ++quotient;
      delay = Duration(static_cast<int64_t>(quotient));
    }
  }
  return last_sent_time_ + std::max(delay, Duration(kMinimumDelay));
}

}  // namespace tarsel::congestion
