#pragma once
// Congestion control of one TCP connection: one of the controllers of congestion/ behind the
// events of TCP's sender. CUBIC (RFC 9438, the default) and NewReno (RFC 5681, RFC 6582) follow
// the connection's own loss recovery; BBR and BBRv3 model the path from each segment and pace
// (packet_congestion.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "congestion/congestion_controller.h"

namespace tarsel::netstack {

class PacketCongestion;
class SackScoreboard;

enum class CongestionControl { kCubic, kNewReno, kBbr, kBbr3 };

// RFC 6928's initial window: ten segments, within 2 segments and 14,600 bytes.
uint32_t InitialWindow(uint32_t mss);

class TcpCongestion {
 public:
  using Clock = congestion::Clock;
  TcpCongestion(CongestionControl kind, uint32_t mss);
  ~TcpCongestion();

  // New bytes acknowledged outside of loss recovery, at `now`, with the smoothed round-trip
  // time (zero before the first sample).
  void OnAck(uint32_t acked_bytes, Clock::time_point now, std::chrono::microseconds srtt) {
    controller_->OnAck(acked_bytes, now, srtt);
  }
  // Loss found by duplicate acknowledgements or SACK: the window shrinks for the recovery that
  // starts with `in_flight` bytes outstanding.
  void OnFastRetransmit(uint32_t in_flight) { controller_->OnFastRetransmit(in_flight); }
  // Recovery without SACK: one more duplicate acknowledgement (congestion_controller.h).
  void OnDuplicateAckInRecovery() { controller_->OnDuplicateAckInRecovery(); }
  // Recovery ended: every segment outstanding when it began is acknowledged.
  void OnRecoveryEnd() { controller_->OnRecoveryEnd(); }
  void OnRetransmitTimeout(uint32_t in_flight);
  // Bytes the sender may have outstanding.
  uint32_t Window() const;

  // --- segment by segment, for the controllers that model the path; the window-based ones
  // need none of it ---
  // Payload [seq, seq + length) left at `now`, sent for the first time or again.
  void OnSegmentSent(uint32_t seq, uint32_t length, Clock::time_point now);
  // After each acknowledgement: every byte below `una` arrived, and so did the SACKed ones; the
  // unSACKed ones below `lost_below` count as lost.
  void OnAcknowledgement(uint32_t una, const SackScoreboard& sacked, uint32_t lost_below,
                         Clock::time_point now);
  // When the next segment may leave: nothing (or a time not after `now`) lets it go now.
  std::optional<Clock::time_point> NextSendTime(Clock::time_point now) const;
  // The most payload one packet may carry now, so that one large offloaded packet does not
  // outrun the pacing.
  size_t SendQuantum(Clock::time_point now) const;

 private:
  std::unique_ptr<congestion::CongestionController> controller_;
  // For BBR and BBRv3: their packets, made from the segments. Declared after the controller it
  // refers to, so that it goes first.
  std::unique_ptr<PacketCongestion> packets_;
};

}  // namespace tarsel::netstack
