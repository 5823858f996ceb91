#pragma once
// A fixed-rate controller: it sends at a configured rate and never backs off on loss; instead
// it raises rate and window by the inverse of the recent acknowledged share of packets (down to
// 0.8), so that the rate that arrives stays near the target.
#include <array>
#include <cstdint>

#include "transport/quic/congestion.h"

namespace tarsel::transport::quic {

class BrutalSender final : public CongestionController {
 public:
  // Hysteria's copy and the version-2 copy differ in window, RTT, sending test and pacer.
  enum class Flavour { kHysteria, kVersion2 };

  BrutalSender(Flavour flavour, uint64_t bytes_per_second);

  bool CanSend(uint64_t bytes_in_flight) const override;
  uint64_t GetCongestionWindow() const override;
  bool HasPacingBudget(Clock::time_point now) const override;
  bool InRecovery() const override { return false; }
  bool InSlowStart() const override { return false; }
  void MaybeExitSlowStart() override {}
  void OnCongestionEvent(int64_t, uint64_t, uint64_t) override {}
  void OnCongestionEventEx(uint64_t prior_in_flight, Clock::time_point event_time,
                           const std::vector<AckedPacketInfo>& acked,
                           const std::vector<LostPacketInfo>& lost) override;
  void OnPacketAcked(int64_t, uint64_t, uint64_t, Clock::time_point) override {}
  void OnPacketSent(Clock::time_point sent, uint64_t, int64_t, uint64_t bytes, bool) override {
    pacer_.SentPacket(sent, bytes);
  }
  void OnRetransmissionTimeout(bool) override {}
  void SetMaxDatagramSize(uint64_t bytes) override;
  void SetRTTStatsProvider(const RttStats* stats) override { rtt_ = stats; }
  Clock::time_point TimeUntilSend(uint64_t) const override { return pacer_.TimeUntilSend(); }

  double AckRate() const { return ack_rate_; }
  // Bytes per second handed to the pacer.
  uint64_t PacingRate() const;

 private:
  struct Slot {
    int64_t second = 0;
    uint64_t acked = 0;
    uint64_t lost = 0;
  };

  Flavour flavour_;
  const RttStats* rtt_ = nullptr;
  uint64_t bps_;
  uint64_t max_datagram_size_;
  Pacer pacer_;
  std::array<Slot, 5> slots_{};
  double ack_rate_ = 1.0;
};

}  // namespace tarsel::transport::quic
