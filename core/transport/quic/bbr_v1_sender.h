#pragma once
// The older BBR-style controller ("bbr_oskel_v1"): BBR's modes, delivery-rate filter, minimum
// RTT, ACK-aggregation allowance and recovery, but its bandwidth estimate (which drives pacer
// and target window) is the window over the smoothed RTT, and its window stays within products
// of the datagram size.
#include <cstdint>
#include <random>

#include "transport/quic/congestion.h"

namespace tarsel::transport::quic {

class BbrV1Sender final : public CongestionController {
 public:
  BbrV1Sender(uint64_t max_datagram_size, uint64_t initial_window,
              uint64_t initial_recovery_window);

  bool CanSend(uint64_t bytes_in_flight) const override;
  uint64_t GetCongestionWindow() const override;
  bool HasPacingBudget(Clock::time_point now) const override {
    return pacer_.HasBudgetFor(now, max_datagram_size_);
  }
  bool InRecovery() const override { return recovery_state_ != BbrRecoveryState::kNotInRecovery; }
  bool InSlowStart() const override { return mode_ == BbrMode::kStartup; }
  void OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point event_time,
                           const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override;
  void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                    uint64_t bytes, bool retransmittable) override;
  void SetMaxDatagramSize(uint64_t bytes) override;
  void SetRTTStatsProvider(const RttStats* stats) override { rtt_ = stats; }
  Clock::time_point TimeUntilSend(uint64_t bytes_in_flight) const override;

  // Window over smoothed RTT in bits per second; infinite before the first sample.
  uint64_t BandwidthEstimate() const;
  BbrMode Mode() const { return mode_; }
  double PacingGain() const { return pacing_gain_; }
  bool IsAtFullBandwidth() const { return is_at_full_bandwidth_; }

 private:
  uint64_t MinCongestionWindow() const;
  uint64_t MaxCongestionWindow() const;
  Duration GetMinRtt() const;
  uint64_t GetTargetCongestionWindow(double gain) const;
  bool UpdateBandwidthAndMinRtt(Clock::time_point now, const std::vector<AckedPacketInfo>& acked);
  uint64_t UpdateAckAggregationBytes(Clock::time_point now, uint64_t newly_acked);
  void UpdateGainCyclePhase(Clock::time_point now, uint64_t prior_in_flight, bool has_losses);
  void CheckIfFullBandwidthReached();
  void EnterProbeBandwidthMode(Clock::time_point now);
  void MaybeExitStartupOrDrain(Clock::time_point now);
  void MaybeEnterOrExitProbeRtt(Clock::time_point now, bool round_start, bool min_rtt_expired);
  void CalculateCongestionWindow(uint64_t bytes_acked, uint64_t excess_acked);
  void CalculateRecoveryWindow(uint64_t bytes_acked, uint64_t bytes_lost);

  BbrMode mode_ = BbrMode::kStartup;
  const RttStats* rtt_ = nullptr;
  mutable uint64_t bytes_in_flight_ = 0;  // the window tests record what they are told
  // Used per packet: every packet is forgotten once acknowledged or lost.
  BandwidthSampler sampler_;
  uint64_t round_trip_count_ = 0;
  int64_t last_send_packet_ = 0;
  int64_t current_round_trip_end_ = 0;
  WindowedFilter<uint64_t, MaxBandwidth> max_bandwidth_;
  WindowedFilter<uint64_t, MaxBandwidth> max_ack_height_;
  Clock::time_point aggregation_epoch_start_time_{};
  uint64_t aggregation_epoch_bytes_ = 0;
  Duration min_rtt_{0};
  Clock::time_point min_rtt_timestamp_{};
  uint64_t congestion_window_;
  uint64_t initial_congestion_window_;
  double high_gain_;
  double high_cwnd_gain_;
  double drain_gain_;
  double pacing_gain_ = 1.0;
  double congestion_window_gain_ = 1.0;
  double congestion_window_gain_const_ = 2.0;
  uint64_t num_startup_rtts_ = 3;
  int cycle_current_offset_ = 0;
  Clock::time_point last_cycle_start_{};
  bool is_at_full_bandwidth_ = false;
  uint64_t rounds_without_bandwidth_gain_ = 0;
  uint64_t bandwidth_at_last_round_ = 0;
  bool exiting_quiescence_ = false;
  BbrProbeRttExit probe_rtt_exit_;
  bool last_sample_is_app_limited_ = false;
  BbrRecoveryState recovery_state_ = BbrRecoveryState::kNotInRecovery;
  int64_t end_recovery_at_ = 0;
  uint64_t recovery_window_;
  Pacer pacer_;
  uint64_t max_datagram_size_;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace tarsel::transport::quic
