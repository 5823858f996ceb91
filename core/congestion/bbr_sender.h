#pragma once
// The model-based default controller ("bbr"): a windowed maximum of delivery-rate samples and
// the minimum RTT give a pacing rate and a window; modes STARTUP, DRAIN, PROBE_BW, PROBE_RTT.
// The profiles "standard", "conservative" and "aggressive" tune its gains and options.
#include <cstdint>
#include <random>
#include <string>

#include "congestion/bandwidth_sampler.h"
#include "congestion/bbr_model.h"
#include "congestion/bbr_sender_base.h"
#include "congestion/windowed_filter.h"

namespace tarsel::congestion {

class BbrSender final : public BbrSenderBase {
 public:
  BbrSender(uint64_t max_datagram_size, uint64_t initial_window, uint64_t max_window,
            std::string profile);

  uint64_t GetCongestionWindow() const override;
  bool InRecovery() const override { return recovery_state_ != BbrRecoveryState::kNotInRecovery; }
  bool InSlowStart() const override { return mode_ == BbrMode::kStartup; }
  void OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point event_time,
                           const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override;
  void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                    uint64_t bytes, bool retransmittable) override;
  void SetMaxDatagramSize(uint64_t bytes) override;

  // Bits per second.
  uint64_t PacingRate() const;
  BbrMode Mode() const { return mode_; }
  double PacingGain() const { return pacing_gain_; }
  uint64_t BestBandwidth() const { return max_bandwidth_.GetBest(); }
  Duration MinRttEstimate() const { return min_rtt_; }
  uint64_t RoundTripCount() const { return round_trip_count_; }
  const std::string& Profile() const { return profile_; }
  const BandwidthSampler& Sampler() const { return sampler_; }

 private:
  Duration GetMinRtt() const;
  uint64_t BandwidthForPacer() const;
  uint64_t GetTargetCongestionWindow(double gain) const;
  void ApplyProfile(const std::string& profile);
  void EnterStartupMode();
  void EnterProbeBandwidthMode(Clock::time_point now);
  void UpdateGainCyclePhase(Clock::time_point now, uint64_t prior_in_flight, bool has_losses);
  void CheckIfFullBandwidthReached(const SendTimeState& last_packet_send_state);
  bool ShouldExitStartupDueToLoss(const SendTimeState& last_packet_send_state) const;
  void MaybeExitStartupOrDrain(Clock::time_point now);
  void MaybeEnterOrExitProbeRtt(Clock::time_point now, bool round_start, bool min_rtt_expired);
  void CalculatePacingRate(uint64_t bytes_lost);
  void CalculateCongestionWindow(uint64_t bytes_acked, uint64_t excess_acked);
  void CalculateRecoveryWindow(uint64_t bytes_acked, uint64_t bytes_lost);

  BbrMode mode_ = BbrMode::kStartup;
  uint64_t round_trip_count_ = 0;
  int64_t current_round_trip_end_ = -1;
  uint64_t num_loss_events_in_round_ = 0;
  uint64_t bytes_lost_in_round_ = 0;
  WindowedFilter<uint64_t, MaxBandwidth> max_bandwidth_;
  Duration min_rtt_{0};
  Clock::time_point min_rtt_timestamp_{};
  uint64_t congestion_window_;
  uint64_t initial_congestion_window_;
  uint64_t max_congestion_window_;
  uint64_t min_congestion_window_;
  std::string profile_;
  double high_gain_ = 0;
  double high_cwnd_gain_ = 0;
  double drain_gain_ = 0;
  uint64_t pacing_rate_ = 0;
  double pacing_gain_ = 0;
  double congestion_window_gain_ = 0;
  double congestion_window_gain_constant_ = 0;
  uint64_t num_startup_rtts_ = 0;
  int cycle_current_offset_ = 0;
  Clock::time_point last_cycle_start_{};
  bool is_at_full_bandwidth_ = false;
  uint64_t rounds_without_bandwidth_gain_ = 0;
  uint64_t bandwidth_at_last_round_ = 0;
  bool exiting_quiescence_ = false;
  BbrProbeRttExit probe_rtt_exit_;
  bool last_sample_is_app_limited_ = false;
  bool has_no_app_limited_sample_ = false;
  BbrRecoveryState recovery_state_ = BbrRecoveryState::kNotInRecovery;
  int64_t end_recovery_at_ = -1;
  uint64_t recovery_window_;
  bool enable_ack_aggregation_during_startup_ = false;
  bool expire_ack_aggregation_in_startup_ = false;
  bool drain_to_target_ = false;
  bool detect_overshooting_ = false;
  uint64_t bytes_lost_while_detecting_overshooting_ = 0;
  uint8_t bytes_lost_multiplier_while_detecting_overshooting_ = 2;
  uint64_t cwnd_to_calculate_min_pacing_rate_;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace tarsel::congestion
