#pragma once
// The one interface through which a sender drives its congestion controller, in bytes, with the
// packet or segment size given. A QUIC connection reports each packet, in the engine's contract
// order (NewReno is its default until another controller is installed with
// Connection::SetCongestionController). The user-space TCP stack reports what its own loss
// recovery decides (fast retransmit, duplicate acknowledgements, timeouts) to CUBIC and NewReno,
// and numbers its segments as packets for BBR (netstack/packet_congestion.h). A controller
// overrides the events it learns from and ignores the others.
#include <cstdint>
#include <vector>

#include "congestion/rtt_stats.h"

namespace tarsel::congestion {

struct AckedPacketInfo {
  int64_t packet_number;
  uint64_t bytes_acked;
  Clock::time_point received_time;  // always unset
};

struct LostPacketInfo {
  int64_t packet_number;
  uint64_t bytes_lost;
};

// What stays in flight of `prior_in_flight` once an ACK event's packets are acknowledged or lost.
inline uint64_t InFlightAfter(uint64_t prior_in_flight, const std::vector<AckedPacketInfo>& acked,
                              const std::vector<LostPacketInfo>& lost) {
  uint64_t gone = 0;
  for (const auto& a : acked)
    gone += a.bytes_acked;
  for (const auto& l : lost)
    gone += l.bytes_lost;
  return prior_in_flight > gone ? prior_in_flight - gone : 0;
}

// The RTT readings a controller works from: each 0 until the connection has its first sample.
inline Duration LatestRtt(const RttStats* stats) {
  return stats && stats->HasSample() ? stats->Latest() : Duration{0};
}
inline Duration MinRtt(const RttStats* stats) {
  return stats && stats->HasSample() ? stats->Min() : Duration{0};
}
inline Duration SmoothedRtt(const RttStats* stats) {
  return stats && stats->HasSample() ? stats->Smoothed() : Duration{0};
}

// Bandwidths inside the controllers are bits per second; all ones is infinite.
constexpr uint64_t kInfiniteBandwidth = UINT64_MAX;

// The rate of `bytes` over `elapsed`, in bits per second: bytes × 10^9 ÷ ns, then × 8.
inline uint64_t BandwidthFromDelta(uint64_t bytes, Duration elapsed) {
  return bytes * 1'000'000'000 / static_cast<uint64_t>(elapsed.count()) * 8;
}

// The bytes that `bandwidth` (bits per second) delivers in `elapsed`.
inline uint64_t BytesFromBandwidthAndTime(uint64_t bandwidth, Duration elapsed) {
  // 128 bits: a high rate over a long pause exceeds 64.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(bandwidth) *
                               static_cast<uint64_t>(elapsed.count()) / 8'000'000'000);
}

// A controller told of a smaller packet size: the connection never does that, so it is a bug.
[[noreturn]] void ThrowDecreasedDatagramSize(uint64_t old_size, uint64_t new_size);

class CongestionController {
 public:
  virtual ~CongestionController() = default;
  // Whether a packet may be sent now by the window.
  virtual bool CanSend(uint64_t bytes_in_flight) const {
    return bytes_in_flight < GetCongestionWindow();
  }
  virtual uint64_t GetCongestionWindow() const = 0;
  // Whether the pacer lets a full-sized packet out at `now`; without a pacer the window alone
  // limits sending.
  virtual bool HasPacingBudget(Clock::time_point /*now*/) const { return true; }
  // Not called by the connection.
  virtual bool InRecovery() const = 0;
  virtual bool InSlowStart() const = 0;
  // The earliest time the next packet may leave (the epoch: now).
  virtual Clock::time_point TimeUntilSend(uint64_t /*bytes_in_flight*/) const { return {}; }

  // --- packet by packet (QUIC; TCP's segments for BBR) ---
  // Once per ACK frame that newly acknowledges its largest packet, after the RTT update.
  virtual void MaybeExitSlowStart() {}
  // Once per packet declared lost that counted in flight.
  virtual void OnCongestionEvent(int64_t /*packet_number*/, uint64_t /*lost_bytes*/,
                                 uint64_t /*prior_in_flight*/) {}
  // At the end of each ACK frame that newly acknowledged a packet: the packets acknowledged
  // by it and the ones declared lost since the previous call.
  virtual void OnCongestionEventEx(uint64_t /*prior_in_flight*/, Clock::time_point /*event_time*/,
                                   const std::vector<AckedPacketInfo>& /*acked*/,
                                   const std::vector<LostPacketInfo>& /*lost*/) {}
  // Once per newly acknowledged packet that counted in flight, before OnCongestionEventEx.
  virtual void OnPacketAcked(int64_t /*packet_number*/, uint64_t /*bytes*/,
                             uint64_t /*prior_in_flight*/, Clock::time_point /*event_time*/) {}
  // For every packet sent; an ack-eliciting one is already counted in `bytes_in_flight`.
  virtual void OnPacketSent(Clock::time_point /*sent*/, uint64_t /*bytes_in_flight*/,
                            int64_t /*packet_number*/, uint64_t /*bytes*/,
                            bool /*retransmittable*/) {}
  // Not called by the connection.
  virtual void OnRetransmissionTimeout(bool /*packets_retransmitted*/) {}
  // When the packet size grows; never lower than before.
  virtual void SetMaxDatagramSize(uint64_t /*bytes*/) {}
  // Once, when the controller is installed.
  virtual void SetRTTStatsProvider(const RttStats* /*stats*/) {}

  // --- a byte stream that runs its own loss recovery (TCP) ---
  // New bytes acknowledged outside of loss recovery, at `now`, with the smoothed round-trip
  // time (zero before the first sample).
  virtual void OnAck(uint64_t /*acked_bytes*/, Clock::time_point /*now*/,
                     std::chrono::microseconds /*srtt*/) {}
  // Loss found by duplicate acknowledgements or SACK: the window shrinks for the recovery that
  // starts with `bytes_in_flight` outstanding.
  virtual void OnFastRetransmit(uint64_t /*bytes_in_flight*/) {}
  // Recovery without SACK: a duplicate acknowledgement, the three that started it included,
  // says one more segment left the network, so the window lets one more go (RFC 6582). With
  // SACK the sender counts what is in the network itself and does not call this.
  virtual void OnDuplicateAckInRecovery() {}
  // Recovery ended: every segment outstanding when it began is acknowledged.
  virtual void OnRecoveryEnd() {}
  // The retransmission timer fired with `bytes_in_flight` outstanding.
  virtual void OnStreamTimeout(uint64_t /*bytes_in_flight*/) {}
};

}  // namespace tarsel::congestion
