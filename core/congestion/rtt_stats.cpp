#include "congestion/rtt_stats.h"

#include <algorithm>

namespace tarsel::congestion {

void RttStats::Update(Duration sample, Duration ack_delay, Duration max_ack_delay, bool confirmed) {
  if (sample <= Duration::zero()) sample = Duration(1);
  latest_ = sample;
  if (!has_sample_) {
    has_sample_ = true;
    min_ = sample;
    smoothed_ = sample;
    variation_ = sample / 2;
    return;
  }
  min_ = std::min(min_, sample);
  if (confirmed) ack_delay = std::min(ack_delay, max_ack_delay);
  Duration adjusted = sample;
  // The peer's delay is taken off only while the sample stays above the minimum.
  if (sample >= min_ + ack_delay) adjusted = sample - ack_delay;
  const Duration diff = smoothed_ > adjusted ? smoothed_ - adjusted : adjusted - smoothed_;
  variation_ = (variation_ * 3 + diff) / 4;
  smoothed_ = (smoothed_ * 7 + adjusted) / 8;
}

Duration RttStats::ProbeTimeout() const {
  return smoothed_ + std::max<Duration>(variation_ * 4, kGranularity);
}

}  // namespace tarsel::congestion
