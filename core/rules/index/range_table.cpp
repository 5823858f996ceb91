/*
 * Cuts the 16-bit values at the range ends and stores each range at a few nodes of a segment tree.
 * Build derives the tree from the ranges Add has collected, and First walks from one leaf to the
 * root.
 */
#include "rules/index/range_table.h"

#include <algorithm>

namespace tarsel::rules::index {

void RangeTable::Add(uint16_t first, uint16_t last, Position position) {
  // The exclusive end is kept in 32 bits, so a range up to 65535 ends at 65536 instead of wrapping
  // to 0.
  ranges_.push_back({first, uint32_t{last} + 1, position});
}

void RangeTable::Build() {
  starts_.clear();
  for (const Range& r : ranges_) {
    starts_.push_back(r.first);
    starts_.push_back(r.end);
  }
  std::sort(starts_.begin(), starts_.end());
  starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
  pieces_ = starts_.empty() ? 0 : starts_.size() - 1;
  nodes_.assign(2 * pieces_, {});
  // In position order, so every node's list stays ascending.
  for (const Range& r : ranges_) {
    const auto piece = [this](uint32_t value) {
      return static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), value) -
                                 starts_.begin());
    };
    // Ranges 10-20 and 15-30 give starts 10, 15, 21, 31 and three pieces; 10-20 covers pieces 0
    // and 1, stored at leaves 3 and 4.
    for (size_t l = piece(r.first) + pieces_, h = piece(r.end) + pieces_; l < h; l /= 2, h /= 2) {
      if (l % 2 == 1) nodes_[l++].Add(r.position);
      if (h % 2 == 1) nodes_[--h].Add(r.position);
    }
  }
}

Position RangeTable::First(uint16_t value, Position from) const {
  auto after = std::upper_bound(starts_.begin(), starts_.end(), uint32_t{value});
  // Values below the first boundary or from the last one on lie in no range.
  if (after == starts_.begin() || after == starts_.end()) return kNoPosition;
  const size_t piece = static_cast<size_t>(after - starts_.begin()) - 1;
  Position best = kNoPosition;
  for (size_t i = piece + pieces_; i >= 1; i /= 2)
    best = std::min(best, nodes_[i].FirstFrom(from));
  return best;
}

}  // namespace tarsel::rules::index
