#include "netstack/out_of_order_ranges.h"

#include <iterator>

namespace tarsel::netstack {

void OutOfOrderRanges::Add(uint32_t start, uint32_t end) {
  if (!SeqLess(start, end)) return;
  auto after = ranges_.upper_bound(start);
  auto merged = ranges_.end();
  if (after != ranges_.begin() && SeqLessEq(start, std::prev(after)->second)) {
    // The range at or before `start` reaches it: it grows in place (the usual case, a segment
    // right after the last one).
    merged = std::prev(after);
    start = merged->first;
    if (SeqLess(merged->second, end)) merged->second = end;
  } else {
    merged = ranges_.emplace_hint(after, start, end);
  }
  while (after != ranges_.end() && SeqLessEq(after->first, merged->second)) {
    if (SeqLess(merged->second, after->second)) merged->second = after->second;
    after = ranges_.erase(after);
  }
  end = merged->second;

  // The merged range goes first; the ones it swallowed leave the list.
  std::array<uint32_t, kMaxSackBlocksSent> recent{start};
  size_t count = 1;
  for (size_t i = 0; i < recent_count_ && count < recent.size(); ++i) {
    const uint32_t other = recent_[i];
    if (SeqLessEq(start, other) && SeqLess(other, end)) continue;
    recent[count++] = other;
  }
  recent_ = recent;
  recent_count_ = count;
}

void OutOfOrderRanges::DropBelow(uint32_t next) {
  while (!ranges_.empty()) {
    const auto first = ranges_.begin();
    if (SeqLessEq(next, first->first)) break;
    if (SeqLess(next, first->second)) {
      // Reached in the middle: the rest is still held, under its new start.
      const uint32_t old_start = first->first;
      const uint32_t end = first->second;
      ranges_.erase(first);
      ranges_.emplace(next, end);
      for (size_t i = 0; i < recent_count_; ++i)
        if (recent_[i] == old_start) recent_[i] = next;
      break;
    }
    ranges_.erase(first);
  }
  size_t kept = 0;
  for (size_t i = 0; i < recent_count_; ++i)
    if (SeqLessEq(next, recent_[i])) recent_[kept++] = recent_[i];
  recent_count_ = kept;
}

void OutOfOrderRanges::Clear() {
  ranges_.clear();
  recent_count_ = 0;
}

bool OutOfOrderRanges::IsRecent(uint32_t start) const {
  for (size_t i = 0; i < recent_count_; ++i)
    if (recent_[i] == start) return true;
  return false;
}

size_t OutOfOrderRanges::Blocks(std::span<SackBlock> out) const {
  size_t n = 0;
  for (size_t i = 0; i < recent_count_ && n < out.size(); ++i)
    out[n++] = {recent_[i], ranges_.find(recent_[i])->second};
  for (auto it = ranges_.begin(); it != ranges_.end() && n < out.size(); ++it)
    if (!IsRecent(it->first)) out[n++] = {it->first, it->second};
  return n;
}

}  // namespace tarsel::netstack
