#pragma once
// Many keywords searched in one pass over a host name (an Aho-Corasick automaton over bytes):
// the first rule position at or after a given one whose keyword occurs in the text.
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/index/position_list.h"

namespace tarsel::rules::index {

class KeywordMatcher {
 public:
  KeywordMatcher();

  // Positions in ascending order across calls. Build once after the last Add.
  void Add(std::string_view keyword, Position position);
  void Build();

  bool empty() const { return states_.size() == 1 && states_[0].positions.empty(); }
  Position First(std::string_view text, Position from) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct State {
    // Sorted by byte.
    std::vector<std::pair<uint8_t, uint32_t>> edges;
    // The longest proper suffix of this state's text that is also a state.
    uint32_t fail = 0;
    // The nearest state on the fail chain that ends a keyword (kNone: none).
    uint32_t next_output = kNone;
    // Rules whose keyword is exactly this state's text.
    PositionList positions;
  };

  uint32_t Edge(uint32_t state, uint8_t byte) const;
  uint32_t Step(uint32_t state, uint8_t byte) const;

  std::vector<State> states_;
};

}  // namespace tarsel::rules::index
