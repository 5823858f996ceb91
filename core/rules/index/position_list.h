#pragma once
// The rule positions that share one key of an index, in ascending order, and the query every
// index answers: the first of them at or after a given position.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarsel::rules::index {

using Position = uint32_t;
inline constexpr Position kNoPosition = std::numeric_limits<Position>::max();

class PositionList {
 public:
  // Positions come in ascending order while an index is built; a repeat is dropped (a port
  // rule whose ranges overlap lands on the same key twice).
  void Add(Position position) {
    if (first_ == kNoPosition) {
      first_ = position;
    } else if (position != (rest_.empty() ? first_ : rest_.back())) {
      rest_.push_back(position);
    }
  }

  // Most keys have one rule, kept inline, so the common answer reads no other memory.
  Position FirstFrom(Position from) const {
    if (first_ >= from) return first_;
    auto it = std::lower_bound(rest_.begin(), rest_.end(), from);
    return it == rest_.end() ? kNoPosition : *it;
  }

  bool empty() const { return first_ == kNoPosition; }

 private:
  Position first_ = kNoPosition;
  std::vector<Position> rest_;
};

}  // namespace tarsel::rules::index
