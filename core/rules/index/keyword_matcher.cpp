#include "rules/index/keyword_matcher.h"

#include <algorithm>
#include <deque>

namespace tarsel::rules::index {

KeywordMatcher::KeywordMatcher() : states_(1) {}

uint32_t KeywordMatcher::Edge(uint32_t state, uint8_t byte) const {
  const auto& edges = states_[state].edges;
  auto it = std::lower_bound(edges.begin(), edges.end(), byte,
                             [](const auto& edge, uint8_t b) { return edge.first < b; });
  return it != edges.end() && it->first == byte ? it->second : kNone;
}

// Follows fail links until some state has an edge for the byte; the root takes any byte.
uint32_t KeywordMatcher::Step(uint32_t state, uint8_t byte) const {
  for (;;) {
    const uint32_t next = Edge(state, byte);
    if (next != kNone) return next;
    if (state == 0) return 0;
    state = states_[state].fail;
  }
}

void KeywordMatcher::Add(std::string_view keyword, Position position) {
  uint32_t state = 0;
  for (char c : keyword) {
    const auto byte = static_cast<uint8_t>(c);
    uint32_t next = Edge(state, byte);
    if (next == kNone) {
      next = static_cast<uint32_t>(states_.size());
      states_.emplace_back();
      auto& edges = states_[state].edges;
      auto it = std::lower_bound(edges.begin(), edges.end(), byte,
                                 [](const auto& edge, uint8_t b) { return edge.first < b; });
      edges.insert(it, {byte, next});
    }
    state = next;
  }
  states_[state].positions.Add(position);
}

void KeywordMatcher::Build() {
  // Breadth first, so a state's fail target is finished before the state itself.
  std::deque<uint32_t> queue;
  for (const auto& [byte, child] : states_[0].edges) {
    states_[child].fail = 0;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    const uint32_t state = queue.front();
    queue.pop_front();
    const uint32_t fail = states_[state].fail;
    states_[state].next_output =
        !states_[fail].positions.empty() ? fail : states_[fail].next_output;
    for (const auto& [byte, child] : states_[state].edges) {
      states_[child].fail = Step(fail, byte);
      queue.push_back(child);
    }
  }
  // The root's own keyword, the empty one, occurs in every text.
  states_[0].next_output = kNone;
}

Position KeywordMatcher::First(std::string_view text, Position from) const {
  Position best = states_[0].positions.FirstFrom(from);
  uint32_t state = 0;
  for (char c : text) {
    state = Step(state, static_cast<uint8_t>(c));
    for (uint32_t out = states_[state].positions.empty() ? states_[state].next_output : state;
         out != kNone && out != 0; out = states_[out].next_output) {
      best = std::min(best, states_[out].positions.FirstFrom(from));
      if (best == from) return best;
    }
  }
  return best;
}

}  // namespace tarsel::rules::index
