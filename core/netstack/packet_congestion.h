#pragma once
// Runs one of the packet-based controllers of congestion/ (BBR, BBRv3: the ones QUIC
// uses) for a TCP connection. Each segment that leaves is a numbered packet, sent again bytes
// too, under a new number (though without samples: TCP cannot tell which sending an
// acknowledgement answers); an acknowledgement reports the packets whose bytes all arrived
// (cumulatively or SACKed) and the ones that count as lost: below the scoreboard's loss mark,
// overlapped by bytes sent again, or all of them after a timeout. The controller gives the
// window and the pacing.
//
// A packet of an offloading device is cut into segments by the device, so it is counted as
// segments of `mss` too: a loss then costs the controller one segment, not the whole packet.
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "congestion/congestion_controller.h"
#include "congestion/rtt_stats.h"
#include "netstack/tcp_segment.h"

namespace tarsel::netstack {

class SackScoreboard;

class PacketCongestion {
 public:
  using Clock = congestion::Clock;
  using Sender = congestion::CongestionController;
  // `budget` answers the bytes the sender's pacer lets out at a time. The sender outlives this.
  PacketCongestion(Sender& sender, std::function<int64_t(Clock::time_point)> budget, uint32_t mss);

  // Loss and recovery come in through the segments; only the timeout says something the
  // acknowledgements do not.
  void OnRetransmitTimeout();

  // As TcpCongestion's (netstack/congestion.h).
  void OnSegmentSent(uint32_t seq, uint32_t length, Clock::time_point now);
  void OnAcknowledgement(uint32_t una, const SackScoreboard& sacked, uint32_t lost_below,
                         Clock::time_point now);
  std::optional<Clock::time_point> NextSendTime(Clock::time_point now) const;
  size_t SendQuantum(Clock::time_point now) const;

  uint64_t BytesInFlight() const { return bytes_in_flight_; }

 private:
  struct Packet {
    int64_t number;
    uint32_t length;
    Clock::time_point sent;
    bool retransmission;
  };

  // Sequence numbers as offsets that do not wrap: everything tracked lies within 2^31 of `una_`.
  uint64_t Offset(uint32_t seq) const { return una_offset_ + static_cast<uint32_t>(seq - una_); }
  void Acked(std::map<uint64_t, Packet>::iterator it);
  void Lost(std::map<uint64_t, Packet>::iterator it);
  // Reports what was acknowledged and lost since the last report.
  void Report(Clock::time_point now);

  Sender& sender_;
  std::function<int64_t(Clock::time_point)> budget_;
  congestion::RttStats rtt_;
  uint32_t mss_;
  // Packets in flight by the offset of their first byte; their ranges never overlap, because
  // bytes sent again make the packet they were in lost.
  std::map<uint64_t, Packet> in_flight_;
  uint64_t bytes_in_flight_ = 0;
  uint64_t prior_in_flight_ = 0;  // at the start of the pending report
  int64_t next_number_ = 0;
  uint32_t una_ = 0;
  uint64_t una_offset_ = 0;
  uint64_t highest_sent_ = 0;  // offset after the highest byte sent
  bool started_ = false;
  Clock::time_point last_event_{};
  std::vector<congestion::AckedPacketInfo> acked_;
  std::vector<congestion::LostPacketInfo> lost_;
  // The newest packet acknowledged in the pending report that was sent once (Karn: a segment
  // sent again gives no round-trip sample).
  std::optional<Clock::time_point> rtt_sample_sent_;
  int64_t rtt_sample_number_ = -1;
};

}  // namespace tarsel::netstack
