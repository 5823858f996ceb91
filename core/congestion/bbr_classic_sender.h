#pragma once
// What the BBR senders "bbr" (bbr_sender.h) and "bbr_oskel_v1" (quic/bbr_v1_sender.h) share
// beyond BbrSenderBase: BBR's first state machine. STARTUP sends at the high gain until the
// bandwidth stops growing for some rounds, DRAIN empties the queue that built, PROBE_BW cycles
// the pacing gain through eight phases and PROBE_RTT drops to the least window once the minimum
// RTT expired. Each sender keeps its own bandwidth estimate and windows and gives them through
// the hooks below.
#include <array>
#include <cstdint>

#include "congestion/bbr_model.h"
#include "congestion/bbr_sender_base.h"

namespace tarsel::congestion {

class BbrClassicSender : public BbrSenderBase {
 public:
  // PROBE_BW's pacing gains, one phase a minimum RTT.
  static constexpr std::array<double, 8> kPacingGainCycle = {1.25, 0.75, 1, 1, 1, 1, 1, 1};

  uint64_t GetCongestionWindow() const override;
  bool InRecovery() const override { return recovery_state_ != BbrRecoveryState::kNotInRecovery; }
  bool InSlowStart() const override { return mode_ == BbrMode::kStartup; }

  BbrMode Mode() const { return mode_; }
  double PacingGain() const { return pacing_gain_; }

 protected:
  BbrClassicSender(Pacer pacer, int64_t sampler_window_rounds, uint64_t max_datagram_size,
                   uint64_t initial_window, uint64_t recovery_window);

  // The window `gain` times the sender's estimate of the path asks for.
  virtual uint64_t GetTargetCongestionWindow(double gain) const = 0;
  virtual Duration GetMinRtt() const = 0;
  // The least window, also the whole window in PROBE_RTT.
  virtual uint64_t MinCongestionWindow() const = 0;
  // What is in flight must fall below this before PROBE_RTT may end.
  virtual uint64_t ProbeRttFloor() const = 0;
  // A draw from the sender's random source that picks the first PROBE_BW phase.
  virtual uint64_t DrawGainPhase() = 0;

  // Takes a new RTT sample into the minimum; true when the minimum had expired.
  bool UpdateMinRtt(Clock::time_point now, Duration sample);
  // Once per round in STARTUP: true when `bandwidth` grew by the startup target since the
  // round it last grew in (it is the new reference then); else counts a round without growth.
  bool StartupBandwidthGrew(uint64_t bandwidth);
  void EnterStartupMode();
  void EnterProbeBandwidthMode(Clock::time_point now);
  void UpdateGainCyclePhase(Clock::time_point now, uint64_t prior_in_flight, bool has_losses);
  void MaybeExitStartupOrDrain(Clock::time_point now);
  void MaybeEnterOrExitProbeRtt(Clock::time_point now, bool round_start, bool min_rtt_expired);
  // The window after an event outside PROBE_RTT, towards `target` (at full bandwidth) or by
  // what was acknowledged (before), within the least window and `max_window`.
  void MoveCongestionWindow(uint64_t target, uint64_t bytes_acked, uint64_t max_window);
  void CalculateRecoveryWindow(uint64_t bytes_acked, uint64_t bytes_lost);

  BbrMode mode_ = BbrMode::kStartup;
  uint64_t round_trip_count_ = 0;
  Duration min_rtt_{0};
  Clock::time_point min_rtt_timestamp_{};
  uint64_t congestion_window_;
  uint64_t initial_congestion_window_;
  double high_gain_ = 0;
  double high_cwnd_gain_ = 0;
  double drain_gain_ = 0;
  double pacing_gain_ = 1.0;
  double congestion_window_gain_ = 1.0;
  double congestion_window_gain_constant_ = 2.0;
  uint64_t num_startup_rtts_ = 3;
  // Stay in a draining phase of the gain cycle until what is in flight meets the target.
  bool drain_to_target_ = false;
  int cycle_current_offset_ = 0;
  Clock::time_point last_cycle_start_{};
  bool is_at_full_bandwidth_ = false;
  uint64_t rounds_without_bandwidth_gain_ = 0;
  uint64_t bandwidth_at_last_round_ = 0;
  bool exiting_quiescence_ = false;
  BbrProbeRttExit probe_rtt_exit_;
  bool last_sample_is_app_limited_ = false;
  BbrRecoveryState recovery_state_ = BbrRecoveryState::kNotInRecovery;
  int64_t end_recovery_at_ = -1;
  uint64_t recovery_window_;
};

}  // namespace tarsel::congestion
