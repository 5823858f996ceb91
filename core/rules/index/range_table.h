#pragma once
// Rules that each hold some ranges of unsigned integers (ports, IPv4 and IPv6 addresses; the
// latter as unsigned __int128, which std::numeric_limits does not know in strict C++), looked
// up by value:
// the first rule position at or after a given one with a range that holds the value.
//
// The range ends cut the value axis into pieces; a segment tree over the pieces keeps each
// range at the O(log n) nodes that cover it exactly, so a lookup finds its piece by binary
// search and reads the nodes on that leaf's path to the root. Wide overlapping ranges cost no
// more than narrow ones.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "rules/index/position_list.h"

namespace tarsel::rules::index {

template <class Value>
class RangeTable {
 public:
  // Inclusive ranges, positions in ascending order across calls. Build once after the last.
  void Add(Value first, Value last, Position position) {
    ranges_.push_back({first, last, position});
  }

  void Build() {
    // A piece starts at every range's first value and after every range's last one.
    starts_.clear();
    for (const Range& r : ranges_) {
      starts_.push_back(r.first);
      if (r.last != kMax) starts_.push_back(static_cast<Value>(r.last + 1));
    }
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
    pieces_ = starts_.size();
    // In position order, so every node's list stays ascending.
    std::vector<std::vector<Position>> nodes(2 * pieces_);
    for (const Range& r : ranges_) {
      const size_t first = PieceOf(r.first);
      const size_t end = r.last == kMax ? pieces_ : PieceOf(static_cast<Value>(r.last + 1));
      auto add = [&](size_t node) {
        if (nodes[node].empty() || nodes[node].back() != r.position) {
          nodes[node].push_back(r.position);
        }
      };
      for (size_t l = first + pieces_, h = end + pieces_; l < h; l /= 2, h /= 2) {
        if (l % 2 == 1) add(l++);
        if (h % 2 == 1) add(--h);
      }
    }
    // One array for all lists: a lookup reads small offsets, and most nodes hold nothing.
    offsets_.assign(1, 0);
    positions_.clear();
    for (const auto& list : nodes) {
      positions_.insert(positions_.end(), list.begin(), list.end());
      offsets_.push_back(static_cast<uint32_t>(positions_.size()));
    }
  }

  bool empty() const { return ranges_.empty(); }

  Position First(Value value, Position from) const {
    auto after = std::upper_bound(starts_.begin(), starts_.end(), value);
    if (after == starts_.begin()) return kNoPosition;
    const auto piece = static_cast<size_t>(after - starts_.begin()) - 1;
    Position best = kNoPosition;
    for (size_t i = piece + pieces_; i >= 1; i /= 2) {
      const uint32_t begin = offsets_[i];
      const uint32_t end = offsets_[i + 1];
      if (begin == end) continue;
      if (positions_[begin] >= from) {
        best = std::min(best, positions_[begin]);
      } else if (auto it =
                     std::lower_bound(positions_.begin() + begin, positions_.begin() + end, from);
                 it != positions_.begin() + end) {
        best = std::min(best, *it);
      }
    }
    return best;
  }

 private:
  static constexpr Value kMax = static_cast<Value>(~Value{0});

  struct Range {
    Value first;
    Value last;
    Position position;
  };

  // The piece that starts exactly at `value`.
  size_t PieceOf(Value value) const {
    return static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), value) -
                               starts_.begin());
  }

  std::vector<Range> ranges_;
  // Piece i is [starts_[i], starts_[i + 1]); the last one runs to the largest value.
  std::vector<Value> starts_;
  size_t pieces_ = 0;
  // Node i's positions are positions_[offsets_[i], offsets_[i + 1]); leaves at
  // [pieces_, 2 * pieces_), node i's children at 2i and 2i + 1.
  std::vector<uint32_t> offsets_;
  std::vector<Position> positions_;
};

}  // namespace tarsel::rules::index
