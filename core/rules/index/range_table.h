#pragma once
// Rules that each hold some 16-bit ranges (ports), looked up by value: the first rule
// position at or after a given one with a range that holds the value.
//
// The range ends cut the value axis into pieces; a segment tree over the pieces keeps each
// range at the O(log n) nodes that cover it exactly, so a lookup reads the nodes on one
// leaf's path to the root, and wide overlapping ranges cost no more than narrow ones.
#include <cstdint>
#include <vector>

#include "rules/index/position_list.h"

namespace tarsel::rules::index {

class RangeTable {
 public:
  // Inclusive ranges, positions in ascending order across calls. Build once after the last.
  void Add(uint16_t first, uint16_t last, Position position);
  void Build();

  bool empty() const { return ranges_.empty(); }
  Position First(uint16_t value, Position from) const;

 private:
  struct Range {
    uint32_t first;
    uint32_t end;  // one past the last value
    Position position;
  };

  std::vector<Range> ranges_;
  // Where the pieces start, ascending; piece i is [starts_[i], starts_[i + 1]).
  std::vector<uint32_t> starts_;
  size_t pieces_ = 0;
  // Leaves at [pieces_, 2 * pieces_).
  std::vector<PositionList> nodes_;
};

}  // namespace tarsel::rules::index
