#pragma once
// What the peer reported holding beyond the cumulative acknowledgement (SACK blocks, RFC 2018),
// kept by the sender for loss recovery (RFC 6675): which bytes need not be sent again, which
// ones count as lost, and how many are still in the network.
//
// It holds a fixed number of ranges. When a new one does not fit, the highest is forgotten:
// its bytes then count as still in flight and not lost, which errs towards sending less, and
// the peer repeats its newest blocks in the ACKs that follow.
#include <array>
#include <cstdint>
#include <span>

#include "netstack/tcp_segment.h"

namespace tarsel::netstack {

class SackScoreboard {
 public:
  static constexpr size_t kMaxRanges = 16;

  // Takes the blocks of one ACK whose cumulative acknowledgement is `una`, `send_max` being
  // the end of what was sent. Whatever lies below `una` is dropped (so are D-SACK reports of
  // repeated bytes); a block reaching past `send_max` or empty is ignored. Answers the bytes
  // newly SACKed.
  uint32_t Update(uint32_t una, uint32_t send_max, std::span<const SackBlock> blocks);
  // After a retransmission timeout: the peer may have discarded what it SACKed (reneging).
  void Clear() { count_ = 0; }

  bool empty() const { return count_ == 0; }
  std::span<const SackBlock> Ranges() const { return {ranges_.data(), count_}; }
  // The first sequence number at or after `seq` that is not SACKed.
  uint32_t SkipSacked(uint32_t seq) const;
  // Where the first SACKed range after `seq` starts, or `limit` if none starts before it.
  uint32_t NextSackedStart(uint32_t seq, uint32_t limit) const;
  // The end of the highest SACKed range (`una` when there is none).
  uint32_t HighestSacked(uint32_t una) const;
  // Every byte below the answer that is not SACKed counts as lost (RFC 6675 IsLost: three
  // SACKed ranges or more than two segments' worth of SACKed bytes lie above it). Answers
  // `una` when nothing counts as lost.
  uint32_t LostBelow(uint32_t una, uint32_t mss) const;
  // Bytes in [from, to) that are not SACKed.
  uint32_t Unsacked(uint32_t from, uint32_t to) const;
  // RFC 6675 SetPipe: the bytes of [una, send_max) still in the network, that is the ones
  // neither SACKed nor lost, plus the ones retransmitted (below `high_retransmitted`).
  uint32_t Pipe(uint32_t una, uint32_t send_max, uint32_t high_retransmitted, uint32_t mss) const;

 private:
  // Adds [start, end) to the sorted ranges, merging it with the ones it touches.
  void Insert(SackBlock block);

  // Sorted, disjoint and not adjacent.
  std::array<SackBlock, kMaxRanges> ranges_{};
  size_t count_ = 0;
};

}  // namespace tarsel::netstack
