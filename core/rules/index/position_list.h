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
    if (positions_.empty() || positions_.back() != position) positions_.push_back(position);
  }

  Position FirstFrom(Position from) const {
    if (positions_.empty()) return kNoPosition;
    if (positions_.front() >= from) return positions_.front();
    auto it = std::lower_bound(positions_.begin(), positions_.end(), from);
    return it == positions_.end() ? kNoPosition : *it;
  }

  bool empty() const { return positions_.empty(); }

 private:
  std::vector<Position> positions_;
};

}  // namespace tarsel::rules::index
