/*
 * Runs BBR's modes and moves the windows for a derived sender, which supplies the bandwidth model
 * through virtual hooks. On an ack event the sender feeds in RTT and bandwidth first, then lets
 * the mode functions change mode_ and the gains, and moves the windows last. That order matters
 * because the window target is computed from the gains a mode change has just set.
 */
#include "congestion/bbr_classic_sender.h"

#include <algorithm>
#include <utility>

namespace tarsel::congestion {

namespace {
constexpr double kStartupGrowthTarget = 1.25;
constexpr Duration kMinRttExpiry = std::chrono::seconds(10);
}  // namespace

BbrClassicSender::BbrClassicSender(Pacer pacer, int64_t sampler_window_rounds,
                                   uint64_t max_datagram_size, uint64_t initial_window,
                                   uint64_t recovery_window)
    : BbrSenderBase(std::move(pacer), sampler_window_rounds, max_datagram_size),
      congestion_window_(initial_window),
      initial_congestion_window_(initial_window),
      recovery_window_(recovery_window) {}

uint64_t BbrClassicSender::GetCongestionWindow() const {
  // congestion_window_ itself stays untouched, so the earlier window is back as soon as PROBE_RTT
  // ends.
  if (mode_ == BbrMode::kProbeRtt) return MinCongestionWindow();
  if (InRecovery()) return std::min(congestion_window_, recovery_window_);
  return congestion_window_;
}

bool BbrClassicSender::UpdateMinRtt(Clock::time_point now, Duration sample) {
  // Zero stands for no sample yet. After expiry even a larger sample replaces the minimum: 20 ms
  // taken at 0 s gives way to 35 ms at 10.5 s.
  const bool expired = min_rtt_ != Duration{0} && now > min_rtt_timestamp_ + kMinRttExpiry;
  if (expired || sample < min_rtt_ || min_rtt_ == Duration{0}) {
    min_rtt_ = sample;
    min_rtt_timestamp_ = now;
  }
  return expired;
}

bool BbrClassicSender::StartupBandwidthGrew(uint64_t bandwidth) {
  // With a reference of 8,000,000 a round needs 10,000,000. A round at 9,000,000 counts as no
  // growth but leaves the reference alone, so slow growth over several rounds can still reach the
  // target.
  if (bandwidth >=
      static_cast<uint64_t>(static_cast<double>(bandwidth_at_last_round_) * kStartupGrowthTarget)) {
    bandwidth_at_last_round_ = bandwidth;
    rounds_without_bandwidth_gain_ = 0;
    return true;
  }
  ++rounds_without_bandwidth_gain_;
  return false;
}

void BbrClassicSender::EnterStartupMode() {
  mode_ = BbrMode::kStartup;
  pacing_gain_ = high_gain_;
  congestion_window_gain_ = high_cwnd_gain_;
}

void BbrClassicSender::EnterProbeBandwidthMode(Clock::time_point now) {
  mode_ = BbrMode::kProbeBw;
  congestion_window_gain_ = congestion_window_gain_constant_;
  // Never the 0.75 phase first.
  int offset = static_cast<int>(DrawGainPhase() % (kPacingGainCycle.size() - 1));
  // The draw leaves 0 to 6; 1 to 6 move up to 2 to 7, which skips index 1.
  if (offset != 0) ++offset;
  cycle_current_offset_ = offset;
  last_cycle_start_ = now;
  pacing_gain_ = kPacingGainCycle[static_cast<size_t>(offset)];
}

void BbrClassicSender::UpdateGainCyclePhase(Clock::time_point now, uint64_t prior_in_flight,
                                            bool has_losses) {
  bool advance = now > last_cycle_start_ + GetMinRtt();
  // A probing phase outlasts the minimum RTT until a loss occurs or enough was in flight to have
  // tried the higher rate.
  if (pacing_gain_ > 1 && !has_losses &&
      prior_in_flight < GetTargetCongestionWindow(pacing_gain_)) {
    advance = false;
  }
  if (pacing_gain_ < 1 && bytes_in_flight_ <= GetTargetCongestionWindow(1)) advance = true;
  if (!advance) return;
  cycle_current_offset_ = (cycle_current_offset_ + 1) % static_cast<int>(kPacingGainCycle.size());
  last_cycle_start_ = now;
  const double next = kPacingGainCycle[static_cast<size_t>(cycle_current_offset_)];
  // The offset has already moved on, but the gain stays at 0.75 while too much is in flight; the
  // next event tests the drain again because it looks at pacing_gain_.
  if (drain_to_target_ && pacing_gain_ < 1 && next == 1 &&
      bytes_in_flight_ > GetTargetCongestionWindow(1)) {
    return;
  }
  pacing_gain_ = next;
}

void BbrClassicSender::MaybeExitStartupOrDrain(Clock::time_point now) {
  if (mode_ == BbrMode::kStartup && is_at_full_bandwidth_) {
    mode_ = BbrMode::kDrain;
    pacing_gain_ = drain_gain_;
    congestion_window_gain_ = high_cwnd_gain_;
  }
  // Tested after the step above, not instead of it, so one call can go from STARTUP through DRAIN
  // into PROBE_BW when little is in flight.
  if (mode_ == BbrMode::kDrain && bytes_in_flight_ <= GetTargetCongestionWindow(1)) {
    EnterProbeBandwidthMode(now);
  }
}

void BbrClassicSender::MaybeEnterOrExitProbeRtt(Clock::time_point now, bool round_start,
                                                bool min_rtt_expired) {
  if (min_rtt_expired && !exiting_quiescence_ && mode_ != BbrMode::kProbeRtt) {
    mode_ = BbrMode::kProbeRtt;
    pacing_gain_ = 1;
    probe_rtt_exit_.Reset();
  }
  if (mode_ == BbrMode::kProbeRtt) {
    // The small window limits delivery now, not the path, so the sampler is told not to take the
    // coming rates for the path's capacity.
    sampler_.OnAppLimited();
    if (probe_rtt_exit_.Update(now, round_start, bytes_in_flight_, ProbeRttFloor())) {
      min_rtt_timestamp_ = now;
      if (is_at_full_bandwidth_) {
        EnterProbeBandwidthMode(now);
      } else {
        EnterStartupMode();
      }
    }
  }
  exiting_quiescence_ = false;
}

void BbrClassicSender::MoveCongestionWindow(uint64_t target, uint64_t bytes_acked,
                                            uint64_t max_window) {
  if (is_at_full_bandwidth_) {
    // Growth is limited to the acknowledged bytes, but a fall is immediate: 40,000 with 3,000
    // acknowledged becomes 41,000 for a target of 41,000 and 30,000 for a target of 30,000.
    congestion_window_ = std::min(target, congestion_window_ + bytes_acked);
  } else if (congestion_window_ < target ||
             sampler_.TotalBytesAcked() < initial_congestion_window_) {
    congestion_window_ += bytes_acked;
  }
  congestion_window_ = std::max(congestion_window_, MinCongestionWindow());
  congestion_window_ = std::min(congestion_window_, max_window);
}

void BbrClassicSender::CalculateRecoveryWindow(uint64_t bytes_acked, uint64_t bytes_lost) {
  if (!InRecovery()) return;
  recovery_window_ =
      BbrRecoveryWindow(recovery_window_, recovery_state_, bytes_in_flight_, bytes_acked,
                        bytes_lost, max_datagram_size_, MinCongestionWindow());
}

}  // namespace tarsel::congestion
