#pragma once
// The sequence ranges a receiver holds beyond its first hole, kept merged as segments arrive,
// and the SACK blocks that report them (RFC 2018 section 4): the range holding the latest
// segment first, then the ones that held the latest segments before it. The sender finds its
// newest holes from the first block, so building the blocks takes as long as writing them,
// however many segments are held.
#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "netstack/tcp_segment.h"

namespace tarsel::netstack {

class OutOfOrderRanges {
 public:
  // [start, end) arrived now; it is merged with the ranges it overlaps or touches.
  void Add(uint32_t start, uint32_t end);
  // The in-order bytes reached `next`: what lies below it is no longer held.
  void DropBelow(uint32_t next);
  void Clear();
  bool empty() const { return ranges_.empty(); }
  // Writes up to out.size() blocks in the order they go on the wire; answers how many. Past
  // the recent ones come the lowest others.
  size_t Blocks(std::span<SackBlock> out) const;

 private:
  bool IsRecent(uint32_t start) const;

  std::map<uint32_t, uint32_t, SeqOrder> ranges_;  // start -> end: disjoint, none touching
  // Starts of the ranges that took the latest segments, latest first.
  std::array<uint32_t, kMaxSackBlocksSent> recent_{};
  size_t recent_count_ = 0;
};

}  // namespace tarsel::netstack
