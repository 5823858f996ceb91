/*
 * Checks the rules that stand between a URL and the shell: which URLs are accepted, how their
 * bytes are encoded, and which shell results count as success. The functions are pure, so no
 * browser or desktop is needed.
 */
#include <gtest/gtest.h>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

TEST(UrlOpenerTest, OnlyPlainWebUrlsReachTheShell) {
  struct Case {
    std::string_view url;
    bool openable;
  };
  // The NUL case gives its length because a plain literal would end at the NUL: 20 characters of
  // URL plus the NUL make 21, leaving out the "x".
  const Case cases[] = {
      {"https://support.example.com/chat?id=1", true},
      {"HTTP://example.com", true},
      {"http://example.com/a b", true},
      {"https://", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"example.com", false},
      {"https://example.com/\" --new-window \"calc", false},
      {"https://example.com/it's", false},
      {"https://example.com/\r\ncalc", false},
      {std::string_view("https://example.com/\0x", 21), false},
      {"https://example.com/\x7f", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsOpenableWebUrl(c.url), c.openable) << c.url;
}

TEST(UrlOpenerTest, ShellArgumentsArePercentEncoded) {
  struct Case {
    std::string_view url;
    std::string_view encoded;
  };
  // URLs made only of kept characters must come back unchanged, "%20" included; a three-byte UTF-8
  // character becomes three escapes, one for each byte.
  const Case cases[] = {
      {"https://example.com/a?b=c&d=%20#f", "https://example.com/a?b=c&d=%20#f"},
      {"https://example.com/a b", "https://example.com/a%20b"},
      {"https://example.com/\xe4\xb8\xad", "https://example.com/%E4%B8%AD"},
      {"https://example.com/<x>{y}|\\^`", "https://example.com/%3Cx%3E%7By%7D%7C%5C%5E%60"},
      {"https://[::1]:8080/p;q=1,2*(3)!$+@", "https://[::1]:8080/p;q=1,2*(3)!$+@"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PercentEncodedForShell(c.url), c.encoded) << c.url;
}

// 32 and 33 pin both sides of the limit.
TEST(UrlOpenerTest, ShellResultsAbove32AreSuccess) {
  EXPECT_FALSE(ShellExecuteSucceeded(0));
  EXPECT_FALSE(ShellExecuteSucceeded(32));
  EXPECT_TRUE(ShellExecuteSucceeded(33));
}

}  // namespace
}  // namespace nerovik::platform::urlopener
