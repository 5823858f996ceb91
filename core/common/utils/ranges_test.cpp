/*
 * Exercises range parsing, printing, matching and walking through the public templates. Most cases
 * use 16-bit values, as ports do; the 8-bit and 64-bit ones sit at the top of their type, where a
 * wrap-around or a narrowing mistake would show. Expected strings are in the printed form, which
 * joins with "/" and puts the smaller bound first, so they often differ from the input.
 */
#include "common/utils/ranges.h"

#include <gtest/gtest.h>

namespace tarsel::common::utils {
namespace {

TEST(RangesTest, ParseLists) {
  struct Case {
    std::string text;
    std::string string;  // String() of the parsed list, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"*", "*", true},
      {"", "*", true},
      {"443", "443", true},
      {"80, 443,1000-2000", "80/443/1000-2000", true},
      {"2000-1000", "1000-2000", true},
      {"[1-5]", "1-5", true},
      {"1,,2", "1/2", true},
      {"80, ,443", "80/443", true},
      {"1-2-3", "invalid range: 1-2-3", false},
      {"80,abc", "invalid range: abc", false},
      {"-5", "invalid range: -5", false},
      {"1-", "invalid range: 1-", false},
      {"70000", "invalid range: 70000", false},
  };
  for (const auto& c : cases) {
    auto r = NewUnsignedRanges<uint16_t>(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? r->String() : r.error().text(), c.string) << c.text;
  }
}

TEST(RangesTest, StringReadsBack) {
  auto r = NewUnsignedRanges<uint16_t>("80, 443,1000-2000");
  ASSERT_TRUE(r);
  auto again = NewUnsignedRanges<uint16_t>(r->String());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
}

TEST(RangesTest, TooManyRanges) {
  std::string text;
  for (int i = 1; i <= 28; ++i)
    text += std::to_string(i) + ",";
  // 28 ranges and a trailing separator: 29 pieces.
  auto r = NewUnsignedRanges<uint16_t>(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "intRanges error, too many ranges to use, maximum support 28 ranges");
  EXPECT_TRUE(Is(r.error(), ErrIntRanges));
  // Dropping the last comma leaves exactly 28 pieces, the largest count accepted.
  text.pop_back();
  EXPECT_TRUE(NewUnsignedRanges<uint16_t>(text));

  // The limit of 28 applies to a single text, not to a list of elements: 40 entries pass, and the
  // one emptied here is skipped, leaving 39.
  std::vector<std::string> many(40, "1");
  many[3] = "";
  auto list = NewUnsignedRangesFromList<uint16_t>(many);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->ranges().size(), 39u);
}

TEST(RangesTest, CheckAndWalk) {
  IntRanges<uint16_t> any;
  EXPECT_TRUE(any.Check(0));
  EXPECT_TRUE(any.Check(65535));
  auto ports = *NewUnsignedRanges<uint16_t>("80,1000-2000");
  EXPECT_TRUE(ports.Check(1500));
  EXPECT_FALSE(ports.Check(81));

  // 255 is the largest 8-bit value, so the walk must stop on reaching the end rather than by
  // comparing after an increment, which would wrap to 0 and never finish.
  auto top = *NewUnsignedRanges<uint8_t>("250-255");
  std::vector<int> seen;
  top.Range([&](uint8_t v) {
    seen.push_back(v);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<int>{250, 251, 252, 253, 254, 255}));
  int calls = 0;
  // The first call makes the count 1 and returns false, which has to end the whole walk.
  top.Range([&](uint8_t) { return ++calls < 1; });
  EXPECT_EQ(calls, 1);
}

TEST(RangesTest, SingleRange) {
  EXPECT_EQ(NewRange<uint32_t>(9, 3).String(), "3-9");
  EXPECT_EQ(NewUnsignedRange<uint64_t>("18446744073709551615")->String(), "18446744073709551615");
  // A blank text given as a single range reads as 0-0, whereas a blank piece inside a list is
  // skipped.
  EXPECT_EQ(NewUnsignedRange<uint16_t>("  ")->String(), "0");
}

}  // namespace
}  // namespace tarsel::common::utils
