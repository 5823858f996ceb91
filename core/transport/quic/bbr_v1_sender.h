#pragma once
// The older BBR-style controller ("bbr_oskel_v1"): BBR's modes, delivery-rate filter, minimum
// RTT, ACK-aggregation allowance and recovery, but its bandwidth estimate (which drives pacer
// and target window) is the window over the smoothed RTT, and its window stays within products
// of the datagram size. Its sampler is used per packet: every packet is forgotten once
// acknowledged or lost.
#include <cstdint>
#include <random>

#include "congestion/bbr_classic_sender.h"
#include "transport/quic/congestion.h"

namespace tarsel::transport::quic {

class BbrV1Sender final : public congestion::BbrClassicSender {
 public:
  BbrV1Sender(uint64_t max_datagram_size, uint64_t initial_window,
              uint64_t initial_recovery_window);

  bool CanSend(uint64_t bytes_in_flight) const override;
  void OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point event_time,
                           const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override;
  void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                    uint64_t bytes, bool retransmittable) override;
  void SetMaxDatagramSize(uint64_t bytes) override;
  Clock::time_point TimeUntilSend(uint64_t bytes_in_flight) const override;

  // Window over smoothed RTT in bits per second; infinite before the first sample.
  uint64_t BandwidthEstimate() const;
  bool IsAtFullBandwidth() const { return is_at_full_bandwidth_; }

 private:
  uint64_t MinCongestionWindow() const override;
  uint64_t MaxCongestionWindow() const;
  Duration GetMinRtt() const override;
  uint64_t GetTargetCongestionWindow(double gain) const override;
  uint64_t ProbeRttFloor() const override;
  uint64_t DrawGainPhase() override { return random_() >> 1; }
  bool UpdateBandwidthAndMinRtt(Clock::time_point now, const std::vector<AckedPacketInfo>& acked);
  uint64_t UpdateAckAggregationBytes(Clock::time_point now, uint64_t newly_acked);
  void CheckIfFullBandwidthReached();
  void CalculateCongestionWindow(uint64_t bytes_acked, uint64_t excess_acked);

  int64_t current_round_trip_end_ = 0;
  WindowedFilter<uint64_t, MaxBandwidth> max_bandwidth_;
  WindowedFilter<uint64_t, MaxBandwidth> max_ack_height_;
  Clock::time_point aggregation_epoch_start_time_{};
  uint64_t aggregation_epoch_bytes_ = 0;
  std::mt19937_64 random_{std::random_device{}()};
};

}  // namespace tarsel::transport::quic
