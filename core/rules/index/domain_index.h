#pragma once
// DOMAIN, DOMAIN-SUFFIX and DOMAIN-KEYWORD rules of a list, looked up by host name: the
// first rule position at or after a given one whose test holds for the host. The tests are
// the rules' own, byte for byte: DOMAIN equals the host, DOMAIN-SUFFIX equals it or the text
// after one of its dots, DOMAIN-KEYWORD occurs in it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rules/index/keyword_matcher.h"
#include "rules/index/position_list.h"

namespace tarsel::rules::index {

class DomainIndex {
 public:
  // Positions in ascending order across calls. Build once after the last Add.
  void AddDomain(const std::string& domain, Position position);
  void AddSuffix(const std::string& suffix, Position position);
  void AddKeyword(const std::string& keyword, Position position);
  void Build();

  Position First(std::string_view host, Position from) const;

 private:
  struct Names {
    std::string name;
    PositionList exact;
    PositionList suffix;
  };
  struct Slot {
    uint64_t hash = 0;
    uint32_t names = UINT32_MAX;  // index into names_; UINT32_MAX: empty
  };

  Names& NamesOf(const std::string& name);
  const Names* Find(uint64_t hash, std::string_view name) const;

  // A host's suffixes after its dots are looked up by hashes taken from its right end in
  // one pass, which std::unordered_map cannot take; so the names live in an open-addressing
  // table of our own (linear probing, at most half full).
  std::vector<Names> names_;
  std::vector<Slot> slots_;
  // Where each name went while the index is filled.
  std::unordered_map<std::string, uint32_t> adding_;
  KeywordMatcher keywords_;
};

}  // namespace tarsel::rules::index
