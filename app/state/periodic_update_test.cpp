#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/state/app_global_state.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

// Counts the passes of a task, how many run at once, and the most that ever did.
struct Probe {
  int starts = 0;
  int ends = 0;
  int active = 0;
  int mostActive = 0;
};

QCoro::Task<> slowTask(Probe* probe, Millis duration) {
  ++probe->starts;
  probe->mostActive = std::max(probe->mostActive, ++probe->active);
  co_await runtime::sleepFor(duration);
  --probe->active;
  ++probe->ends;
}

AppGlobalState::UpdateTask taskOf(Probe* probe, Millis duration) {
  return [probe, duration] { return slowTask(probe, duration); };
}

TEST(PeriodicUpdateTest, SlowPassDropsTheTicksInBetween) {
  runtime::ManualClock clock;
  AppGlobalState global;
  Probe probe;
  global.startPeriodicUpdate(std::vector{taskOf(&probe, Millis(2500))});
  EXPECT_EQ(probe.starts, 1);  // the first pass runs at once
  clock.advance(Millis(6000));
  // Passes start at 0, 3 and 6 s; the ticks at 1, 2, 4 and 5 s find a pass running.
  EXPECT_EQ(probe.starts, 3);
  EXPECT_EQ(probe.mostActive, 1);
  global.stopPeriodicUpdate();
  clock.advance(Millis(3000));
  EXPECT_EQ(probe.ends, 3);
  EXPECT_FALSE(global.updateRunning());
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(PeriodicUpdateTest, StopBetweenTwoTasksEndsThePass) {
  runtime::ManualClock clock;
  AppGlobalState global;
  Probe first, second;
  global.startPeriodicUpdate(
      std::vector{taskOf(&first, Millis(500)), taskOf(&second, Millis(100))});
  clock.advance(Millis(300));
  global.stopPeriodicUpdate();
  EXPECT_TRUE(global.updateRunning());
  clock.advance(Millis(5000));
  EXPECT_EQ(first.ends, 1);
  EXPECT_EQ(second.starts, 0);
  EXPECT_FALSE(global.updateRunning());
  EXPECT_FALSE(global.updateTimerActive());

  // A new start after the stop runs again, with a new generation.
  const auto generation = global.updateGeneration();
  global.startPeriodicUpdate();
  EXPECT_EQ(global.updateGeneration(), generation + 1);
  clock.advance(Millis(700));
  EXPECT_EQ(second.ends, 1);
  global.stopPeriodicUpdate();
}

TEST(PeriodicUpdateTest, APassLeftFromBeforeAStopHoldsBackNoPassOfTheNextStart) {
  runtime::ManualClock clock;
  AppGlobalState global;
  Probe old, fresh;
  global.startPeriodicUpdate(std::vector{taskOf(&old, Millis(5000)), taskOf(&old, Millis(10))});
  clock.advance(Millis(100));
  // The core was lost while the pass waited for it; the connection comes back at once.
  global.stopPeriodicUpdate();
  global.startPeriodicUpdate(std::vector{taskOf(&fresh, Millis(10))});
  EXPECT_EQ(fresh.starts, 1);  // the first pass of the new start runs at once
  clock.advance(Millis(10));
  EXPECT_EQ(fresh.ends, 1);
  EXPECT_TRUE(global.updateRunning());  // the old pass still waits
  clock.advance(Millis(5000));
  EXPECT_EQ(old.starts, 1);  // and ends without running its second task
  global.stopPeriodicUpdate();
  clock.advance(Millis(10));
  EXPECT_FALSE(global.updateRunning());
}

TEST(PeriodicUpdateTest, StartingWhileRunningOnlyReplacesTheTasks) {
  runtime::ManualClock clock;
  AppGlobalState global;
  Probe before, after;
  global.startPeriodicUpdate(std::vector{taskOf(&before, Millis(10))});
  const auto generation = global.updateGeneration();
  global.startPeriodicUpdate(std::vector{taskOf(&after, Millis(10))});
  EXPECT_EQ(global.updateGeneration(), generation);
  EXPECT_EQ(before.starts, 1);
  EXPECT_EQ(after.starts, 0);  // no second pass at once
  clock.advance(Millis(2000));
  EXPECT_EQ(before.starts, 1);
  EXPECT_EQ(after.starts, 2);  // the ticks at 1 and 2 s use the new list
  global.stopPeriodicUpdate();
  clock.advance(Millis(10));  // lets the pass begun at 2 s end, so no task is left waiting
}

QCoro::Task<> failingTask() {
  co_await runtime::sleepFor(Millis(10));
  throw std::runtime_error("core gone");
}

TEST(PeriodicUpdateTest, FailingTaskEndsThePassAndTheNextTickRunsAgain) {
  runtime::ManualClock clock;
  AppGlobalState global;
  Probe after;
  global.startPeriodicUpdate(
      std::vector<AppGlobalState::UpdateTask>{failingTask, taskOf(&after, Millis(10))});
  clock.advance(Millis(500));
  EXPECT_EQ(after.starts, 0);
  EXPECT_FALSE(global.updateRunning());
  clock.advance(Millis(600));  // the tick at 1 s
  EXPECT_FALSE(global.updateRunning());
  EXPECT_EQ(after.starts, 0);
  global.stopPeriodicUpdate();
}

}  // namespace
}  // namespace nerovik::state
