#pragma once
// What the BBR senders ("bbr" in bbr_sender.h, "bbr3" in bbr3_sender.h, "bbr_oskel_v1" in
// quic/bbr_v1_sender.h) keep alike around their models: the pacer they send by, the
// delivery-rate sampler every sent packet goes into, the RTT statistics they read, and the last
// packet sent and what is in flight.
#include <cstdint>
#include <utility>

#include "congestion/bandwidth_sampler.h"
#include "congestion/congestion_controller.h"
#include "congestion/pacer.h"

namespace tarsel::congestion {

class BbrSenderBase : public CongestionController {
 public:
  bool HasPacingBudget(Clock::time_point now) const override {
    return pacer_.HasBudgetFor(now, max_datagram_size_);
  }
  void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                    uint64_t bytes, bool retransmittable) override {
    pacer_.SentPacket(sent, bytes);
    last_sent_packet_ = packet_number;
    bytes_in_flight_ = bytes_in_flight;
    sampler_.OnPacketSent(sent, packet_number, bytes, bytes_in_flight, retransmittable);
  }
  void SetRTTStatsProvider(const RttStats* stats) override { rtt_ = stats; }
  Clock::time_point TimeUntilSend(uint64_t) const override { return pacer_.TimeUntilSend(); }

  int64_t PacingBudget(Clock::time_point now) const { return pacer_.Budget(now); }

 protected:
  BbrSenderBase(Pacer pacer, int64_t ack_height_window_rounds, uint64_t max_datagram_size)
      : pacer_(std::move(pacer)),
        sampler_(ack_height_window_rounds),
        max_datagram_size_(max_datagram_size) {}

  const RttStats* rtt_ = nullptr;
  Pacer pacer_;
  BandwidthSampler sampler_;
  uint64_t max_datagram_size_;
  int64_t last_sent_packet_ = -1;
  // Mutable: a sender may also take it from the const questions it is asked (bbr_oskel_v1).
  mutable uint64_t bytes_in_flight_ = 0;
};

}  // namespace tarsel::congestion
