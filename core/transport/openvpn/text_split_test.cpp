// Splitting option texts at separators and into words.
#include <gtest/gtest.h>

#include "transport/openvpn/text_split.h"

namespace tarsel::transport::openvpn {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(OpenVPNTextSplit, SeparatorsAndWords) {
  EXPECT_EQ(SplitAll("a,,b", ","), (Pieces{"a", "", "b"}));
  EXPECT_EQ(SplitAll("", ","), (Pieces{""}));
  EXPECT_EQ(SplitAll("x,", ","), (Pieces{"x", ""}));
  EXPECT_EQ(SplitFields("  route  10.0.0.0\t255.0.0.0 \n"),
            (Pieces{"route", "10.0.0.0", "255.0.0.0"}));
  EXPECT_TRUE(SplitFields(" \t ").empty());
}

}  // namespace
}  // namespace tarsel::transport::openvpn
