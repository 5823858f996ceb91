#include <gtest/gtest.h>

#include "platform/urlopener/url_opener.h"

namespace nerovik::platform::urlopener {
namespace {

TEST(UrlOpenerTest, OnlyPlainWebUrlsReachTheShell) {
  struct Case {
    std::string_view url;
    bool openable;
  };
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

TEST(UrlOpenerTest, ShellResultsAbove32AreSuccess) {
  EXPECT_FALSE(ShellExecuteSucceeded(0));
  EXPECT_FALSE(ShellExecuteSucceeded(32));
  EXPECT_TRUE(ShellExecuteSucceeded(33));
}

}  // namespace
}  // namespace nerovik::platform::urlopener
