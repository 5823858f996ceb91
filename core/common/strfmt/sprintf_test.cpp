/*
 * Compares Sprintf's output with exact expected texts, first for well-formed formats and then for
 * ones whose arguments or verbs do not match up. Mismatches are expected to show up as "%!"
 * markers inside the returned text.
 */
#include "common/strfmt/sprintf.h"

#include <gtest/gtest.h>

namespace tarsel {
namespace {

// Stands for a type that has a String() method; %v is expected to print what that method returns.
struct Named {
  std::string String() const { return "named"; }
};

TEST(Sprintf, RendersTheVerbsTheEngineTextsUse) {
  const std::string host = "example.com";
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("[%s] %s --> %s", "TCP", "1.2.3.4:5", host), "[TCP] 1.2.3.4:5 --> example.com"},
      {Sprintf("%d items, %v ok", 42, true), "42 items, true ok"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%x %X", 255, std::string("\x01\xab")), "ff 01AB"},
      {Sprintf("%05d|%-4s|%4s|%.2f", 42, "ab", "cd", 3.14159), "00042|ab  |  cd|3.14"},
      {Sprintf("%v %v", 1.5, -7), "1.5 -7"},
      {Sprintf("100%% %v", Named{}), "100% named"},
      {Sprintf("%d", -9223372036854775807LL - 1), "-9223372036854775808"},
      {Sprintf("%d", 18446744073709551615ULL), "18446744073709551615"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.got, c.want);
}

TEST(Sprintf, WrongArgumentCountsNeverCrash) {
  EXPECT_EQ(Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(Sprintf("only", 1, "x"), "only%!(EXTRA 1, x)");
  EXPECT_EQ(Sprintf("trailing %"), "trailing %!(NOVERB)");
  // Widths and precisions too large to be numbers never overflow.
  EXPECT_EQ(Sprintf("w %2333333333d", 5), "w %!(NOVERB)%!(EXTRA 5)");
  // The oversized precision makes the verb unreadable, so 1.5 is never used and shows up again as
  // EXTRA.
  EXPECT_EQ(Sprintf("p %.99999999999f", 1.5), "p %!(NOVERB)%!(EXTRA 1.5)");
}

}  // namespace
}  // namespace tarsel
