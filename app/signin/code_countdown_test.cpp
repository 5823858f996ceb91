/*
 * Drives the countdown on a manual clock, so a minute passes without waiting, and records what the
 * listener hears to catch missing or surplus reports.
 */
#include "app/signin/code_countdown.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"

namespace nerovik::signin {
namespace {

using runtime::Millis;

TEST(CodeCountdownTest, CountsSixtySecondsAndRestartsFromSixty) {
  runtime::ManualClock clock;
  CodeCountdown countdown;
  std::vector<int> seen;
  countdown.onChanged([&](int seconds) { seen.push_back(seconds); });
  EXPECT_FALSE(countdown.running());

  countdown.restart();
  EXPECT_EQ(countdown.seconds(), 60);
  clock.advance(Millis(59'000));
  EXPECT_EQ(countdown.seconds(), 1);
  EXPECT_TRUE(countdown.running());
  clock.advance(Millis(1'000));
  EXPECT_EQ(countdown.seconds(), 0);
  EXPECT_FALSE(countdown.running());
  // The restart reports 60 and the sixty ticks report 59 down to 0: 1 + 60 = 61.
  EXPECT_EQ(seen.size(), 61u);
  clock.advance(Millis(5'000));  // stopped at 0
  EXPECT_EQ(seen.size(), 61u);

  countdown.restart();
  // Leaves a tick half done; the restart must drop that half second, or 59 would come too early.
  clock.advance(Millis(30'500));
  countdown.restart();  // a new send starts from 60 again
  EXPECT_EQ(countdown.seconds(), 60);
  clock.advance(Millis(1'000));
  EXPECT_EQ(countdown.seconds(), 59);
  countdown.stop();  // the page went away
  clock.advance(Millis(10'000));
  EXPECT_EQ(countdown.seconds(), 59);
}

}  // namespace
}  // namespace nerovik::signin
