#pragma once
// The connection's default controller: slow start, halving on loss once per round (a loss of
// a packet sent before the last reduction does not count again), additive increase after.
#include "transport/quic/congestion.h"

namespace tarsel::transport::quic {

class NewReno final : public CongestionController {
 public:
  explicit NewReno(uint64_t max_datagram_size);

  bool CanSend(uint64_t bytes_in_flight) const override { return bytes_in_flight < window_; }
  uint64_t GetCongestionWindow() const override { return window_; }
  // No pacer: the window alone limits sending.
  bool HasPacingBudget(Clock::time_point) const override { return true; }
  bool InRecovery() const override { return false; }
  bool InSlowStart() const override { return window_ < threshold_; }
  void MaybeExitSlowStart() override {}
  void OnPacketSent(Clock::time_point, uint64_t, int64_t packet_number, uint64_t, bool) override {
    largest_sent_ = packet_number;
  }
  void OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t prior_in_flight,
                     Clock::time_point event_time) override;
  void OnCongestionEvent(int64_t packet_number, uint64_t lost_bytes,
                         uint64_t prior_in_flight) override;
  // This controller works per packet.
  void OnCongestionEventEx(uint64_t, Clock::time_point, const std::vector<AckedPacketInfo>&,
                           const std::vector<LostPacketInfo>&) override {}
  void OnRetransmissionTimeout(bool) override {}
  void SetMaxDatagramSize(uint64_t bytes) override;
  void SetRTTStatsProvider(const RttStats*) override {}
  Clock::time_point TimeUntilSend(uint64_t) const override { return {}; }

 private:
  uint64_t MinimumWindow() const { return 2 * datagram_; }

  uint64_t datagram_;
  uint64_t window_;
  uint64_t threshold_ = UINT64_MAX;
  uint64_t acked_in_round_ = 0;
  int64_t largest_sent_ = -1;
  // Losses of packets numbered up to this belong to the reduction already made.
  int64_t recovery_end_ = -1;
};

}  // namespace tarsel::transport::quic
