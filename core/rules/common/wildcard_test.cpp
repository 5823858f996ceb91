/*
 * Runs Match over one table of pattern, text and expected result, from empty input and literal
 * names to stars that must retry, multi-byte characters and letter case.
 */
#include "rules/common/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace tarsel::rules::common::wildcard {
namespace {

TEST(Wildcard, MatchesByBytes) {
  struct Case {
    std::string pattern;
    std::string text;
    bool matched;
  };
  // The run of a's has no b, so the match must fail; only the latest star is retried, which keeps
  // that failure cheap.
  const std::vector<Case> cases = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"a.example", "a.example", true},
      {"*.a.example", "x.a.example", true},
      {"*.a.example", "x.y.a.example", true},
      {"*.a.example", "a.example", false},
      {"a?.example", "ab.example", true},
      {"a?.example", "a.example", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*ab", "aab", true},  // the star has to give back a byte it took
      {"a*", "a", true},
      {"a**", "a", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"?", "é", false},  // two bytes
      {"??", "é", true},
      {"A", "a", false},
  };
  for (const auto& c : cases) {
    // The streamed pattern and text tell which row failed, since all rows share this check.
    EXPECT_EQ(Match(c.pattern, c.text), c.matched) << c.pattern << " / " << c.text;
  }
}

}  // namespace
}  // namespace tarsel::rules::common::wildcard
