#include "common/strfmt/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarsel {
namespace {

TEST(DurationTextTest, EachRangeUsesItsUnit) {
  using std::chrono::nanoseconds;
  const struct {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1000, "1µs"},
      {12500, "12.5µs"},
      {1000000, "1ms"},
      {250000000, "250ms"},
      {1234567, "1.234567ms"},
      {1000000000, "1s"},
      {1500000000, "1.5s"},
      {90000000000, "1m30s"},
      {60000000000, "1m0s"},
      {3600000000000, "1h0m0s"},
      {3723500000000, "1h2m3.5s"},
      {1000000001, "1.000000001s"},
      {-2000000000, "-2s"},
      {-1500, "-1.5µs"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DurationText(nanoseconds(c.ns)), c.text) << c.ns;
  }
}

}  // namespace
}  // namespace tarsel
