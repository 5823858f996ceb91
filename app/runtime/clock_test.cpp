/*
 * Checks the hand-driven clock and the timer that runs on it by advancing time in exact steps and
 * looking at what fired. Where the moment matters, a step stops one millisecond short of a due
 * time and the next takes that last one, so firing early and firing late both show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/timer.h"

namespace nerovik::runtime {
namespace {

TEST(ManualClock, FiresTimersInDueOrderAtTheirOwnTime) {
  ManualClock clock;
  const QDateTime start = clock.now();
  std::vector<std::string> fired;
  clock.startTimer(Millis(300), [&] {
    fired.push_back("300 at " + std::to_string(clock.monotonic().count()));
    // A timer started while firing fires within the same advance when it falls inside it.
    clock.startTimer(Millis(100), [&] {
      fired.push_back("chained at " + std::to_string(clock.monotonic().count()));
    });
  });
  clock.startTimer(Millis(100), [&] { fired.push_back("100"); });
  auto cancelled = clock.startTimer(Millis(200), [&] { fired.push_back("cancelled"); });
  clock.cancelTimer(cancelled);

  // The chained timer is due at 300 + 100 = 400, so this step ends one short of it.
  clock.advance(Millis(399));
  EXPECT_EQ(fired, (std::vector<std::string>{"100", "300 at 300"}));
  clock.advance(Millis(1));
  EXPECT_EQ(fired.back(), "chained at 400");
  EXPECT_EQ(start.msecsTo(clock.now()), 400);
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(&appClock(), &clock);
}

TEST(ManualClock, WallTimeCanJumpWithoutMovingMonotonicTime) {
  ManualClock clock;
  clock.setWall(clock.now().addDays(-1));
  EXPECT_EQ(clock.monotonic(), Millis(0));
}

TEST(Timer, RepeatsUntilStoppedAndCancelsOnDestruction) {
  ManualClock clock;
  int ticks = 0;
  {
    Timer timer;
    timer.startRepeating(Millis(1000), [&] {
      if (++ticks == 3) timer.stop();
    });
    clock.advance(Millis(10'000));
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(timer.isActive());

    // This call is due 500 later, but the timer leaves scope first; otherwise the advance by 1000
    // below would raise the count to 4.
    timer.start(Millis(500), [&] { ++ticks; });
    EXPECT_TRUE(timer.isActive());
  }
  clock.advance(Millis(1000));
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Timer, RestartingReplacesThePendingCall) {
  ManualClock clock;
  std::vector<int> calls;
  Timer timer;
  timer.start(Millis(600), [&] { calls.push_back(1); });
  clock.advance(Millis(300));
  timer.start(Millis(600), [&] { calls.push_back(2); });
  // The clock reaches 899 here: past 600, when the first call was due, and one short of 900, when
  // the second is.
  clock.advance(Millis(599));
  EXPECT_TRUE(calls.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(calls, std::vector<int>{2});
}

}  // namespace
}  // namespace nerovik::runtime
