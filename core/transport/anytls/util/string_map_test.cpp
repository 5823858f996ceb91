#include "transport/anytls/util/string_map.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarsel::transport::anytls::util {
namespace {

TEST(AnyTLSStringMap, ParsesLinesAtTheFirstEqualsSign) {
  struct Case {
    std::string text;
    StringMap want;
  };
  const Case cases[] = {
      {"v=2\nclient=a=b", {{"v", "2"}, {"client", "a=b"}}},
      {"", {}},
      {"no-equals\nk=1\nk=2", {{"k", "2"}}},
      {"stop=8\r\n0=30-30", {{"stop", "8\r"}, {"0", "30-30"}}},
      {"=empty key\nx=", {{"", "empty key"}, {"x", ""}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StringMapFromBytes(c.text), c.want) << c.text;
}

TEST(AnyTLSStringMap, RoundTripsThroughText) {
  const StringMap m = {{"v", "2"}, {"client", "nerovik=1"}, {"padding-md5", "abc"}};
  const std::string text = ToBytes(m);
  EXPECT_NE(text.back(), '\n') << "no final line feed";
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(StringMapFromBytes(text), m);
}

}  // namespace
}  // namespace tarsel::transport::anytls::util
