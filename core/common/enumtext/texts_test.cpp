/*
 * Checks the table lookups in both directions, then IntEnum's comparisons through a small derived
 * type. An Error converts to true on failure, so EXPECT_FALSE around SetFromText means success.
 */
#include "common/enumtext/texts.h"

#include <gtest/gtest.h>

#include <array>

#include "common/enumtext/int_enum.h"

namespace tarsel::common::enumtext {
namespace {

constexpr std::array<const char*, 3> kTexts{"tcp", "udp", "all"};

TEST(EnumTexts, TextAtFallsBackOutsideTheTable) {
  struct Case {
    int32_t value;
    std::string want;
  };
  for (const Case& c : {Case{0, "tcp"}, Case{2, "all"}, Case{3, "none"}, Case{-1, "none"}}) {
    EXPECT_EQ(TextAt(kTexts, c.value, "none"), c.want) << c.value;
  }
}

TEST(EnumTexts, SetFromTextLowersAndKeepsTheValueOnAMiss) {
  const Error invalid = Error::New("invalid mode");
  int32_t value = 1;
  EXPECT_FALSE(SetFromText(value, kTexts, "ALL", invalid));
  EXPECT_EQ(value, 2);
  // The whole text must match: "al" is only a prefix of "all", so the value stays 2 from the call
  // before.
  EXPECT_TRUE(Is(SetFromText(value, kTexts, "al", invalid), invalid));
  EXPECT_EQ(value, 2);
  // Only the given part of a table is accepted.
  EXPECT_FALSE(IndexOfLowered(std::span(kTexts).first(2), "all"));
  EXPECT_EQ(IndexOfLowered(kTexts, "Udp"), 1);
}

struct Colour : IntEnum<Colour> {
  using IntEnum::IntEnum;
};

// Both checks run at compile time, which also proves the constructors and comparisons usable in
// constant expressions.
TEST(IntEnum, ComparesByNumber) {
  static_assert(Colour(1) == Colour(1) && Colour(1) != Colour(2) && Colour(1) < Colour(2));
  static_assert(Colour().value() == 0);
}

}  // namespace
}  // namespace tarsel::common::enumtext
