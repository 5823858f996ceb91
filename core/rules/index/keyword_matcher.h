#pragma once
// Many keywords searched in one pass over a host name (an Aho-Corasick automaton over bytes):
// the first rule position at or after a given one whose keyword occurs in the text.
//
// The automaton is built out into a full transition table, so that each byte of the text is
// one table read. Bytes that occur in no keyword share one column, which keeps the table at
// (keyword bytes) x (distinct keyword bytes + 1) entries.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/index/position_list.h"

namespace tarsel::rules::index {

class KeywordMatcher {
 public:
  // Positions in ascending order across calls. Build once after the last Add.
  void Add(std::string_view keyword, Position position);
  void Build();

  bool empty() const { return count_ == 0; }
  Position First(std::string_view text, Position from) const;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  size_t count_ = 0;
  // The keywords, kept until Build.
  std::vector<std::pair<std::string, Position>> keywords_;

  // Column of each byte; 0 for bytes in no keyword.
  std::array<uint16_t, 256> column_{};
  size_t columns_ = 1;
  // A row per state (the root is 0): the state after reading a byte of that column.
  std::vector<uint32_t> next_;
  // Per state: the rules whose keyword ends exactly there; the first state, itself included,
  // on its chain of shorter suffixes that ends a keyword; and the one after that (kNone:
  // none). The root, whose keyword is the empty one, ends every chain.
  std::vector<PositionList> ends_;
  std::vector<uint32_t> first_output_;
  std::vector<uint32_t> next_output_;
};

}  // namespace tarsel::rules::index
