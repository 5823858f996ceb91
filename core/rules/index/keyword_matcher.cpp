/*
 * Builds a keyword automaton in two passes, first a trie and then the transitions and output
 * chains that replace backtracking. Add only collects keywords; Build consumes them, so it must
 * run once, after the last Add and before First, which relies on the root's entry that Build
 * creates.
 */
#include "rules/index/keyword_matcher.h"

#include <algorithm>
#include <deque>

namespace tarsel::rules::index {

void KeywordMatcher::Add(std::string_view keyword, Position position) {
  keywords_.emplace_back(keyword, position);
  // Counted separately because Build clears keywords_, while empty() must still answer afterwards.
  ++count_;
}

void KeywordMatcher::Build() {
  column_.fill(0);
  columns_ = 1;
  for (const auto& [keyword, position] : keywords_) {
    for (char c : keyword) {
      auto& column = column_[static_cast<uint8_t>(c)];
      // Numbering starts at 1, so up to 256 distinct bytes need column numbers up to 256, more
      // than a uint8_t holds.
      if (column == 0) column = static_cast<uint16_t>(columns_++);
    }
  }

  // The trie of the keywords; missing edges stay kNone until the breadth-first pass.
  next_.assign(columns_, kNone);
  ends_.assign(1, {});
  for (const auto& [keyword, position] : keywords_) {
    uint32_t state = 0;
    for (char c : keyword) {
      uint32_t& edge = next_[state * columns_ + column_[static_cast<uint8_t>(c)]];
      if (edge == kNone) {
        edge = static_cast<uint32_t>(ends_.size());
        ends_.emplace_back();
        // The resize may move the table and leave `edge` dangling, so the new state is written
        // before it and read back by index after it.
        next_.resize(next_.size() + columns_, kNone);
      }
      state = next_[state * columns_ + column_[static_cast<uint8_t>(c)]];
    }
    ends_[state].Add(position);
  }
  keywords_.clear();
  keywords_.shrink_to_fit();

  // Breadth first, so that a state's fail state (shallower) is complete before the state: a
  // missing edge goes where the fail state's edge goes.
  const size_t states = ends_.size();
  std::vector<uint32_t> fail(states, 0);
  first_output_.assign(states, kNone);
  next_output_.assign(states, kNone);
  std::deque<uint32_t> queue;
  for (size_t x = 0; x < columns_; ++x) {
    uint32_t& edge = next_[x];
    if (edge == kNone) {
      edge = 0;
    } else {
      queue.push_back(edge);
    }
  }
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    const uint32_t f = fail[state];
    // With keywords "ab" and "b", the state for "ab" falls back to the one for "b", so its chain
    // reports both.
    next_output_[state] = ends_[f].empty() ? first_output_[f] : f;
    first_output_[state] = ends_[state].empty() ? next_output_[state] : state;
    for (size_t x = 0; x < columns_; ++x) {
      uint32_t& edge = next_[state * columns_ + x];
      if (edge == kNone) {
        edge = next_[f * columns_ + x];
      } else {
        // The child's fail state is the fail state's own move on the same byte, already filled in
        // because that row is shallower.
        fail[edge] = next_[f * columns_ + x];
        queue.push_back(edge);
      }
    }
  }
}

Position KeywordMatcher::First(std::string_view text, Position from) const {
  // An empty keyword ends at the root and occurs in every text, even an empty one, so it is
  // answered before the scan.
  Position best = ends_[0].FirstFrom(from);
  uint32_t state = 0;
  for (char c : text) {
    state = next_[state * columns_ + column_[static_cast<uint8_t>(c)]];
    for (uint32_t out = first_output_[state]; out != kNone && out != 0; out = next_output_[out]) {
      best = std::min(best, ends_[out].FirstFrom(from));
      // No answer can be lower than `from`, so the rest of the text need not be read.
      if (best == from) return best;
    }
  }
  return best;
}

}  // namespace tarsel::rules::index
