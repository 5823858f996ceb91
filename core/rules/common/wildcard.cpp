#include "rules/common/wildcard.h"

namespace tarsel::rules::common::wildcard {
namespace {

// Greedy walk that lets the last star seen absorb one more byte on every mismatch: linear
// in practice, never exponential.
bool MatchByString(std::string_view pattern, std::string_view text) {
  constexpr size_t kNone = std::string_view::npos;
  size_t p = 0;
  size_t t = 0;
  size_t star = kNone;
  size_t starText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star == kNone) {
      return false;
    } else {
      t = ++starText;
      p = star + 1;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

bool Match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern == "*" || pattern == text) return true;
  return MatchByString(pattern, text);
}

}  // namespace tarsel::rules::common::wildcard
