#pragma once
// DOMAIN, DOMAIN-SUFFIX and DOMAIN-KEYWORD rules of a list, looked up by host name: the
// first rule position at or after a given one whose test holds for the host. The tests are
// the rules' own, byte for byte: DOMAIN equals the host, DOMAIN-SUFFIX equals it or follows
// one of its dots, DOMAIN-KEYWORD occurs in it.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rules/index/keyword_matcher.h"
#include "rules/index/position_list.h"

namespace tarsel::rules::index {

class DomainIndex {
 public:
  // Positions in ascending order across calls. Build once after the last Add.
  void AddDomain(const std::string& domain, Position position);
  void AddSuffix(const std::string& suffix, Position position);
  void AddKeyword(const std::string& keyword, Position position);
  void Build() { keywords_.Build(); }

  Position First(std::string_view host, Position from) const;

 private:
  struct Names {
    PositionList exact;
    PositionList suffix;
  };
  // Looks names up by string_view without copying them.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::unordered_map<std::string, Names, NameHash, std::equal_to<>> names_;
  KeywordMatcher keywords_;
};

}  // namespace tarsel::rules::index
