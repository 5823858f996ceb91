/*
 * Declares the sender that joins its own bandwidth estimate to the shared BBR state machine. Ack
 * and loss events come in through OnCongestionEventEx, which updates the private model and then
 * the rate and windows that the getters report. The private overrides are hooks called by the base
 * class, so a change to one also changes when modes begin and end.
 */
#pragma once
// The model-based default controller ("bbr"): a windowed maximum of delivery-rate samples and
// the minimum RTT give a pacing rate and a window; modes STARTUP, DRAIN, PROBE_BW, PROBE_RTT.
// The profiles "standard", "conservative" and "aggressive" tune its gains and options.
#include <cstdint>
#include <random>
#include <string>

#include "congestion/bandwidth_sampler.h"
#include "congestion/bbr_classic_sender.h"
#include "congestion/bbr_model.h"
#include "congestion/windowed_filter.h"

namespace tarsel::congestion {

class BbrSender final : public BbrClassicSender {
 public:
  BbrSender(uint64_t max_datagram_size, uint64_t initial_window, uint64_t max_window,
            std::string profile);

  void OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point event_time,
                           const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override;
  void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                    uint64_t bytes, bool retransmittable) override;
  void SetMaxDatagramSize(uint64_t bytes) override;

  // Bits per second.
  uint64_t PacingRate() const;
  uint64_t BestBandwidth() const { return max_bandwidth_.GetBest(); }
  // The raw minimum, zero before the first sample; the private GetMinRtt puts a fallback in its
  // place.
  Duration MinRttEstimate() const { return min_rtt_; }
  uint64_t RoundTripCount() const { return round_trip_count_; }
  const std::string& Profile() const { return profile_; }
  const BandwidthSampler& Sampler() const { return sampler_; }

 private:
  Duration GetMinRtt() const override;
  uint64_t GetTargetCongestionWindow(double gain) const override;
  uint64_t MinCongestionWindow() const override { return min_congestion_window_; }
  uint64_t ProbeRttFloor() const override;
  uint64_t DrawGainPhase() override;
  uint64_t BandwidthForPacer() const;
  void ApplyProfile(const std::string& profile);
  void CheckIfFullBandwidthReached(const SendTimeState& last_packet_send_state);
  bool ShouldExitStartupDueToLoss(const SendTimeState& last_packet_send_state) const;
  void CalculatePacingRate(uint64_t bytes_lost);
  void CalculateCongestionWindow(uint64_t bytes_acked, uint64_t excess_acked);

  // The last packet sent when the current round began; -1 lets the first ack start a round.
  int64_t current_round_trip_end_ = -1;
  uint64_t num_loss_events_in_round_ = 0;
  uint64_t bytes_lost_in_round_ = 0;
  // Ages by round count rather than by time, so a bandwidth peak expires after a number of rounds.
  WindowedFilter<uint64_t, MaxBandwidth> max_bandwidth_;
  uint64_t max_congestion_window_;
  uint64_t min_congestion_window_;
  std::string profile_;
  // Zero means not computed yet, and PacingRate then derives a rate from the initial window.
  uint64_t pacing_rate_ = 0;
  // Set by the first valid sample that was not app-limited and never cleared here.
  bool has_no_app_limited_sample_ = false;
  bool enable_ack_aggregation_during_startup_ = false;
  bool expire_ack_aggregation_in_startup_ = false;
  bool detect_overshooting_ = false;
  uint64_t bytes_lost_while_detecting_overshooting_ = 0;
  uint8_t bytes_lost_multiplier_while_detecting_overshooting_ = 2;
  // Lower bound for the overshoot correction, as a window per minimum RTT; it is scaled with the
  // datagram size like the other windows.
  uint64_t cwnd_to_calculate_min_pacing_rate_;
  std::minstd_rand random_{std::random_device{}()};
};

}  // namespace tarsel::congestion
