// The two replacement syntaxes: rename rules read .NET substitutions, `sub` reads RE2-style
// references. The same replacement text can mean different things in each.
#include <gtest/gtest.h>

#include "adapter/provider/override/name_rewrite.h"
#include "adapter/provider/override/regex.h"

namespace tarsel::adapter::provider::override {
namespace {

std::string DotNet(std::string_view pattern, std::string_view name, std::string_view target) {
  NamePattern p;
  if (Error err = p.UnmarshalText(pattern)) return "error: " + err.text();
  Result<std::string> out = p.ReplaceAll(name, target);
  return out ? *out : "error: " + out.error().text();
}

std::string Re2(std::string_view pattern, std::string_view text, std::string_view replacement) {
  auto re = CompiledRegex::Compile(pattern);
  if (re->error()) return "error: " + re->error().text();
  Budget budget;
  Result<std::string> out = re->ReplaceAll(text, replacement, budget);
  return out ? *out : "error: " + out.error().text();
}

TEST(OverrideSubstitutionTest, DotNetAndRe2ReadReplacementsDifferently) {
  struct Case {
    std::string pattern, text, replacement, dotnet, re2;
  };
  const Case cases[] = {
      // .NET reads the digits, RE2 the longest name: "1a" is no group there.
      {"(b)", "abc", "$1a", "abac", "ac"},
      // A group named by letters: RE2 only.
      {"(?P<x>b)", "abc", "$x!", "a$x!c", "ab!c"},
      {"(?P<x>b)", "abc", "${x}!", "ab!c", "ab!c"},
      // The whole match and the neighbours are .NET substitutions only.
      {"b", "abc", "[$&]", "a[b]c", "a[$&]c"},
      {"b", "abc", "[$`|$']", "a[a|c]c", "a[$`|$']c"},
      {"b", "abc", "[$_]", "a[abc]c", "a[]c"},
      {"(a)(b)", "abc", "$+", "bc", "$+c"},
      // A group number beyond the groups: .NET keeps the text, RE2 writes nothing.
      {"(b)", "abc", "$10", "a$10c", "ac"},
      {"(b)", "abc", "${1}0", "ab0c", "ab0c"},
      {"(b)", "abc", "$$1", "a$1c", "a$1c"},
      {"(b)", "abc", "$", "a$c", "a$c"},
      {"(b)", "abc", "${", "a${c", "a${c"},
      {"(b)", "abc", "$01", "abc", "ac"},
      {"(b)|(x)", "abc", "[$2]", "a[]c", "a[]c"},
      // Empty matches: .NET also matches right after a match, RE2 does not.
      {"a*", "baaac", "-", "-b--c-", "-b-c-"},
      {"x*", "abc", "-", "-a-b-c-", "-a-b-c-"},
      {"", "h\xC3\xA9", "-", "-h-\xC3\xA9-", "-h-\xC3\xA9-"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DotNet(c.pattern, c.text, c.replacement), c.dotnet)
        << c.pattern << " " << c.replacement;
    EXPECT_EQ(Re2(c.pattern, c.text, c.replacement), c.re2) << c.pattern << " " << c.replacement;
  }
}

TEST(OverrideSubstitutionTest, DotNetFailures) {
  EXPECT_EQ(DotNet("(", "x", "y").substr(0, 32), "error: invalid pattern \"(\" at of");
  EXPECT_EQ(DotNet("a", "\xFF", "y").substr(0, 12), "error: UTF-8");
  EXPECT_EQ(DotNet("(a+)+$", std::string(40, 'a') + "!", "y"), "error: match limit exceeded");
}

}  // namespace
}  // namespace tarsel::adapter::provider::override
