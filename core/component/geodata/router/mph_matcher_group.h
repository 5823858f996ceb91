#pragma once
// The "mph" GeoSite matcher: exact and domain patterns in a minimal-perfect-hash table (at most
// one probe per label of a name plus one for the whole name), keywords in one automaton over a
// 53-symbol alphabet (letters without case), and regular expressions tried last.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/errors/result.h"

namespace re2 {
class RE2;
}

namespace tarsel::component::geodata::router {

// Keywords stored reversed; a name matches when any keyword occurs in it.
class ACAutomaton {
 public:
  ACAutomaton();
  void Add(std::string_view keyword);
  void Build();
  bool Match(std::string_view name) const;

 private:
  struct Edge {
    bool real = false;
    uint32_t next = 0;
  };
  struct State {
    Edge trie[53];
    uint32_t fail = 0;
    bool exists = false;
  };
  std::vector<State> states_;
};

enum class MatcherType { Full = 0, Substr = 1, Domain = 2, Regex = 3 };

class MphMatcherGroup {
 public:
  MphMatcherGroup();
  ~MphMatcherGroup();
  Result<uint32_t> AddPattern(const std::string& pattern, MatcherType type);
  void Build();
  // The ids of the first match ({1} for the table and keywords), empty for none. `name` is
  // lower-cased already.
  std::vector<uint32_t> Match(std::string_view name) const;

 private:
  bool Lookup(uint32_t h, std::string_view text) const;

  std::unique_ptr<ACAutomaton> ac_;
  struct RegexEntry {
    std::shared_ptr<const re2::RE2> m;
    uint32_t id;
  };
  std::vector<RegexEntry> other_matchers_;
  std::vector<std::string> rules_;
  std::vector<uint32_t> level0_;
  uint32_t level0_mask_ = 0;
  std::vector<uint32_t> level1_;
  uint32_t level1_mask_ = 0;
  uint32_t count_ = 1;
  std::unordered_map<std::string, uint32_t> rule_map_;
};

// h = h * 16777619 + byte, from the last byte to the first.
uint32_t RollingHash(std::string_view s);

}  // namespace tarsel::component::geodata::router
