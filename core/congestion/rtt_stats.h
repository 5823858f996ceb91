#pragma once
// The round-trip estimate of a connection: latest sample, minimum, smoothed value and its
// variation, from which the probe time-out is derived.
#include <chrono>

namespace tarsel::congestion {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

class RttStats {
 public:
  // Before the first sample the smoothed value is this and the variation half of it.
  static constexpr Duration kInitialRtt = std::chrono::milliseconds(333);
  static constexpr Duration kGranularity = std::chrono::milliseconds(1);

  // One sample: the time from sending to acknowledgement of the newly largest acknowledged
  // packet, and the delay the peer reported (capped at its max_ack_delay once confirmed).
  void Update(Duration sample, Duration ack_delay, Duration max_ack_delay, bool confirmed);

  bool HasSample() const { return has_sample_; }
  Duration Latest() const { return latest_; }
  Duration Min() const { return min_; }
  Duration Smoothed() const { return smoothed_; }
  Duration Variation() const { return variation_; }
  // smoothed + max(4 * variation, granularity), without the peer's ack delay.
  Duration ProbeTimeout() const;

 private:
  bool has_sample_ = false;
  Duration latest_{0};
  Duration min_{0};
  Duration smoothed_{kInitialRtt};
  Duration variation_{kInitialRtt / 2};
};

}  // namespace tarsel::congestion
