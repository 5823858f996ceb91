#include "common/strfmt/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tarsel {
namespace {

TEST(FormatRFC3339NanoTest, DropsTrailingZeros) {
  using namespace std::chrono;
  setenv("TZ", "UTC", 1);
  tzset();
  const system_clock::time_point t{seconds(1700000000) + milliseconds(120)};
  EXPECT_EQ(FormatRFC3339Nano(t), "2023-11-14T22:13:20.12Z");
  EXPECT_EQ(FormatRFC3339Nano(system_clock::time_point{seconds(1700000000)}),
            "2023-11-14T22:13:20Z");
}

// The zero time point (never updated) shows as the clients' zero time; any other as usual.
TEST(FormatRFC3339NanoTest, ZeroTimePointIsTheZeroTime) {
  using namespace std::chrono;
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339NanoOrZeroTime(system_clock::time_point{}), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339NanoOrZeroTime(system_clock::time_point{seconds(1700000000)}),
            "2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace tarsel
