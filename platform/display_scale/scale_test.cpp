#include <gtest/gtest.h>

#include "platform/display_scale/display_scale.h"

namespace platform::display_scale {
namespace {

TEST(DisplayScaleTest, ScalesAndTruncatesTowardZero) {
  const Rect window{10, 10, 1280, 720};
  EXPECT_EQ(Scale(window, 144 / 96.0), (Rect{15, 15, 1920, 1080}));
  EXPECT_EQ(Scale(window, 120 / 96.0), (Rect{12, 12, 1600, 900}));
  EXPECT_EQ(Scale(window, 1.0), window);
  EXPECT_EQ(Scale(Rect{-3, 5, 101, 7}, 1.5), (Rect{-4, 7, 151, 10}));
}

}  // namespace
}  // namespace platform::display_scale
