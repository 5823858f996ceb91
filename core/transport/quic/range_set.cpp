/*
 * Keeps the ranges in a map from first to last value, in which no two ranges overlap or touch. Add
 * restores that rule by merging and Remove by cutting. Contains relies on it: only the range that
 * starts at or before a value can hold it, so one map search is enough.
 */
#include "transport/quic/range_set.h"

namespace tarsel::transport::quic {

void RangeSet::Add(uint64_t first, uint64_t last) {
  if (first > last) return;
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) {
    auto prev = std::prev(it);
    // Overlapping or touching the range before: grow that one.
    if (prev->second + 1 >= first && prev->second != UINT64_MAX) {
      if (prev->second >= last) return;
      first = prev->first;
      it = ranges_.erase(prev);
    } else if (prev->second == UINT64_MAX) {
      return;
    }
  }
  // With last at UINT64_MAX, last + 1 would wrap to 0, so that case is tested first. Adding [4, 6]
  // to [1, 3] and [7, 9] leaves the single range [1, 9].
  while (it != ranges_.end() && (last == UINT64_MAX || it->first <= last + 1)) {
    if (it->second > last) last = it->second;
    it = ranges_.erase(it);
  }
  ranges_.emplace(first, last);
}

void RangeSet::Remove(uint64_t first, uint64_t last) {
  if (first > last) return;
  auto it = ranges_.upper_bound(first);
  if (it != ranges_.begin()) --it;
  while (it != ranges_.end() && it->first <= last) {
    const uint64_t a = it->first, b = it->second;
    if (b < first) {
      ++it;
      continue;
    }
    it = ranges_.erase(it);
    // Removing [13, 15] from [10, 20] leaves [10, 12] and [16, 20].
    if (a < first) ranges_.emplace(a, first - 1);
    if (b > last) {
      ranges_.emplace(last + 1, b);
      break;
    }
  }
}

bool RangeSet::Contains(uint64_t value) const {
  auto it = ranges_.upper_bound(value);
  if (it == ranges_.begin()) return false;
  return std::prev(it)->second >= value;
}

std::optional<std::pair<uint64_t, uint64_t>> RangeSet::First() const {
  if (ranges_.empty()) return std::nullopt;
  return *ranges_.begin();
}

std::optional<uint64_t> RangeSet::Max() const {
  if (ranges_.empty()) return std::nullopt;
  return ranges_.rbegin()->second;
}

}  // namespace tarsel::transport::quic
