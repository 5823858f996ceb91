/*
 * Replays tap sequences on a hand-driven clock and counts the flips, with rows on both sides of
 * the two-second limit.
 */
#include "app/screens/account/version_tap_toggle.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"

namespace nerovik::account {
namespace {

// The taps, each `gapMs` after the previous one, on the app's clock; the number of flips.
int flipsFor(const std::vector<int>& gapsMs) {
  runtime::ManualClock clock;
  VersionTapCounter counter;
  int flips = 0;
  for (int gap : gapsMs) {
    // The gap passes before its tap, so a row's first value only moves the start.
    clock.advance(runtime::Millis(gap));
    flips += counter.tap(runtime::appClock().now()) ? 1 : 0;
  }
  return flips;
}

// Gaps of 4 * 500 = 2000 ms keep the first tap and flip; 2001 ms forgets it and leaves four.
TEST(VersionTapToggleTest, FiveTapsWithinTwoSecondsFlipTheOverlay) {
  const struct {
    const char* name;
    std::vector<int> gapsMs;
    int flips;
  } cases[] = {
      {"five quick taps", {0, 100, 100, 100, 100}, 1},
      {"a sixth tap starts a new count", {0, 100, 100, 100, 100, 100}, 1},
      {"ten quick taps", std::vector<int>(10, 100), 2},
      {"four taps, a pause, one tap", {0, 100, 100, 100, 2500}, 0},
      {"the first tap exactly two seconds before the fifth", {0, 500, 500, 500, 500}, 1},
      {"the first tap just over two seconds before", {0, 500, 500, 500, 501}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flipsFor(c.gapsMs), c.flips) << c.name;
}

}  // namespace
}  // namespace nerovik::account
