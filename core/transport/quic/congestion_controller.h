#pragma once
// What the connection asks of its congestion controller, by the names of the engine's
// controller contract; NewReno below is the default until a controller is installed.
#include <cstdint>

#include "transport/quic/rtt_stats.h"

namespace tarsel::transport::quic {

class CongestionController {
 public:
  virtual ~CongestionController() = default;
  virtual void SetRTTStatsProvider(const RttStats* stats) = 0;
  virtual bool CanSend(uint64_t bytes_in_flight) const = 0;
  virtual uint64_t GetCongestionWindow() const = 0;
  virtual void OnPacketSent(Clock::time_point sent, uint64_t bytes_in_flight, int64_t packet_number,
                            uint64_t bytes, bool retransmittable) = 0;
  virtual void OnPacketAcked(int64_t packet_number, uint64_t bytes, uint64_t prior_in_flight,
                             Clock::time_point event_time) = 0;
  virtual void OnCongestionEvent(int64_t packet_number, uint64_t lost_bytes,
                                 uint64_t prior_in_flight) = 0;
  virtual void SetMaxDatagramSize(uint64_t bytes) = 0;
};

}  // namespace tarsel::transport::quic
