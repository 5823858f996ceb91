#pragma once
// The loss-based controller named "cubic" and "new_reno": slow start left early by the hybrid
// delay test, a cut to 70 % once per window of data on loss, then growth along the CUBIC curve
// (with a TCP-friendly floor) or by one datagram per window of acknowledgements.
#include <cstdint>

#include "transport/quic/congestion.h"

namespace tarsel::transport::quic {

// The CUBIC curve; inside it a datagram always counts as 1280 bytes.
class CubicCurve {
 public:
  void Reset();
  void OnApplicationLimited() { epoch_ = {}; }
  uint64_t CongestionWindowAfterPacketLoss(uint64_t window);
  uint64_t CongestionWindowAfterAck(uint64_t acked, uint64_t window, Duration min_rtt,
                                    Clock::time_point event_time);
  uint64_t LastMaxCongestionWindow() const { return last_max_window_; }

 private:
  Clock::time_point epoch_{};
  uint64_t last_max_window_ = 0;
  uint64_t acked_bytes_count_ = 0;
  uint64_t estimated_tcp_window_ = 0;
  uint64_t origin_point_window_ = 0;
  uint32_t time_to_origin_point_ = 0;  // in 1/1024 s
  uint64_t last_target_window_ = 0;
};

// Leaves slow start when the round's smallest RTT rises clearly above the minimum.
class HybridSlowStart {
 public:
  bool ShouldExitSlowStart(Duration latest_rtt, Duration min_rtt, uint64_t window_packets);
  bool IsEndOfRound(int64_t acked) const { return end_packet_number_ < acked; }
  void Restart() { started_ = false; }
  void OnPacketSent(int64_t packet_number) { last_sent_packet_number_ = packet_number; }

 private:
  int64_t end_packet_number_ = -1;
  int64_t last_sent_packet_number_ = -1;
  bool started_ = false;
  Duration current_min_rtt_{0};
  uint32_t rtt_sample_count_ = 0;
  bool hystart_found_ = false;
};

class CubicSender final : public CongestionController {
 public:
  CubicSender(bool reno, uint64_t max_datagram_size, uint64_t initial_window, uint64_t max_window);

  uint64_t GetCongestionWindow() const override { return window_; }
  bool HasPacingBudget(Clock::time_point now) const override {
    return pacer_.HasBudgetFor(now, max_datagram_size_);
  }
  bool InRecovery() const override;
  bool InSlowStart() const override { return window_ < slow_start_threshold_; }
  void MaybeExitSlowStart() override;
  void OnCongestionEvent(int64_t packet_number, uint64_t lost_bytes,
                         uint64_t prior_in_flight) override;
  void OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t prior_in_flight,
                     Clock::time_point event_time) override;
  void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                    uint64_t bytes, bool retransmittable) override;
  void SetMaxDatagramSize(uint64_t bytes) override;
  void SetRTTStatsProvider(const RttStats* stats) override { rtt_ = stats; }
  Clock::time_point TimeUntilSend(uint64_t) const override { return pacer_.TimeUntilSend(); }

  // Window over smoothed RTT in bits per second; infinite before the first sample.
  uint64_t BandwidthEstimate() const;
  int64_t PacingBudget(Clock::time_point now) const { return pacer_.Budget(now); }
  uint64_t SlowStartThreshold() const { return slow_start_threshold_; }
  uint64_t LastMaxCongestionWindow() const { return cubic_.LastMaxCongestionWindow(); }

 private:
  bool IsCwndLimited(uint64_t prior_in_flight) const;
  void MaybeIncreaseCwnd(uint64_t acked_bytes, uint64_t prior_in_flight,
                         Clock::time_point event_time);

  HybridSlowStart hybrid_slow_start_;
  const RttStats* rtt_ = nullptr;
  CubicCurve cubic_;
  Pacer pacer_;
  bool reno_;
  int64_t largest_sent_ = -1;
  int64_t largest_acked_ = -1;
  int64_t largest_sent_at_last_cutback_ = -1;
  bool last_cutback_exited_slow_start_ = false;
  uint64_t window_;
  uint64_t slow_start_threshold_ = (uint64_t{1} << 62) - 1;
  uint64_t num_acked_packets_ = 0;
  uint64_t max_datagram_size_;
};

}  // namespace tarsel::transport::quic
