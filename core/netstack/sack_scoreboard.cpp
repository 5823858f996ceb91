#include "netstack/sack_scoreboard.h"

#include <algorithm>

namespace tarsel::netstack {

uint32_t SackScoreboard::Update(uint32_t una, uint32_t send_max,
                                std::span<const SackBlock> blocks) {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    SackBlock r = ranges_[i];
    if (SeqLessEq(r.end, una)) continue;
    if (SeqLess(r.start, una)) r.start = una;
    ranges_[kept++] = r;
  }
  count_ = kept;
  const uint32_t before = Unsacked(una, send_max);
  for (SackBlock b : blocks) {
    if (!SeqLess(b.start, b.end) || SeqLess(send_max, b.end) || SeqLessEq(b.end, una)) continue;
    if (SeqLess(b.start, una)) b.start = una;
    Insert(b);
  }
  const uint32_t after = Unsacked(una, send_max);
  return before > after ? before - after : 0;
}

void SackScoreboard::Insert(SackBlock b) {
  size_t first = 0;  // the first range that ends at or after the block's start
  while (first < count_ && SeqLess(ranges_[first].end, b.start))
    ++first;
  size_t past = first;  // past the ranges the block overlaps or touches
  while (past < count_ && SeqLessEq(ranges_[past].start, b.end)) {
    if (SeqLess(ranges_[past].start, b.start)) b.start = ranges_[past].start;
    if (SeqLess(b.end, ranges_[past].end)) b.end = ranges_[past].end;
    ++past;
  }
  if (past > first) {
    ranges_[first] = b;
    std::copy(ranges_.begin() + past, ranges_.begin() + count_, ranges_.begin() + first + 1);
    count_ -= past - first - 1;
    return;
  }
  if (count_ == kMaxRanges) {
    if (first == count_) return;  // the new range would be the highest
    --count_;
  }
  std::copy_backward(ranges_.begin() + first, ranges_.begin() + count_,
                     ranges_.begin() + count_ + 1);
  ranges_[first] = b;
  ++count_;
}

uint32_t SackScoreboard::SkipSacked(uint32_t seq) const {
  for (const SackBlock& r : Ranges())
    if (SeqLessEq(r.start, seq) && SeqLess(seq, r.end)) return r.end;
  return seq;
}

uint32_t SackScoreboard::NextSackedStart(uint32_t seq, uint32_t limit) const {
  for (const SackBlock& r : Ranges())
    if (SeqLess(seq, r.start)) return SeqLess(r.start, limit) ? r.start : limit;
  return limit;
}

uint32_t SackScoreboard::HighestSacked(uint32_t una) const {
  return count_ == 0 ? una : ranges_[count_ - 1].end;
}

uint32_t SackScoreboard::LostBelow(uint32_t una, uint32_t mss) const {
  uint32_t sacked_above = 0;
  for (size_t k = count_; k-- > 0;) {
    sacked_above += ranges_[k].end - ranges_[k].start;
    if (count_ - k >= 3 || sacked_above > 2 * mss) return ranges_[k].start;
  }
  return una;
}

uint32_t SackScoreboard::Unsacked(uint32_t from, uint32_t to) const {
  if (!SeqLess(from, to)) return 0;
  uint32_t bytes = to - from;
  for (const SackBlock& r : Ranges()) {
    const uint32_t start = SeqLess(r.start, from) ? from : r.start;
    const uint32_t end = SeqLess(to, r.end) ? to : r.end;
    if (SeqLess(start, end)) bytes -= end - start;
  }
  return bytes;
}

uint32_t SackScoreboard::Pipe(uint32_t una, uint32_t send_max, uint32_t high_retransmitted,
                              uint32_t mss) const {
  const uint32_t retransmitted_end =
      SeqLess(send_max, high_retransmitted) ? send_max : high_retransmitted;
  return Unsacked(LostBelow(una, mss), send_max) + Unsacked(una, retransmitted_end);
}

}  // namespace tarsel::netstack
