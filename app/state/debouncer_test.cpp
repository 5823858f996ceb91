#include "app/state/debouncer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"

namespace nerovik::state {
namespace {

using records::FunctionTag;
using runtime::Millis;

TEST(DebouncerTest, LastSchedulingWinsWithItsOwnArguments) {
  runtime::ManualClock clock;
  Debouncer debouncer;
  std::vector<std::string> runs;
  auto applyProfile = [&](bool direct) {
    debouncer.schedule(FunctionTag::applyProfile,
                       [&runs, direct] { runs.push_back(direct ? "direct" : "queued"); });
  };
  applyProfile(true);
  clock.advance(Millis(200));
  applyProfile(true);
  clock.advance(Millis(200));
  applyProfile(false);  // third call at 400 ms
  clock.advance(Millis(599));
  EXPECT_TRUE(runs.empty());
  EXPECT_TRUE(debouncer.isPending(FunctionTag::applyProfile));
  clock.advance(Millis(1));  // 600 ms after the third call
  EXPECT_EQ(runs, std::vector<std::string>{"queued"});
  EXPECT_FALSE(debouncer.isPending(FunctionTag::applyProfile));
  clock.advance(Millis(5000));
  EXPECT_EQ(runs.size(), 1u);
}

// A `delay` message schedules updateDelay (5 s), which schedules updateGroups; a `loaded`
// message in between schedules updateGroups directly. Keys never cancel each other.
TEST(DebouncerTest, KeysAreIndependent) {
  runtime::ManualClock clock;
  Debouncer debouncer;
  std::vector<long long> groupUpdates;
  auto updateGroups = [&] {
    debouncer.schedule(FunctionTag::updateGroups,
                       [&] { groupUpdates.push_back(clock.monotonic().count()); });
  };
  debouncer.schedule(FunctionTag::updateDelay, updateGroups, Millis(5000));  // delay at 0
  clock.advance(Millis(1000));
  updateGroups();  // loaded at 1 s
  clock.advance(Millis(2000));
  debouncer.schedule(FunctionTag::updateDelay, updateGroups, Millis(5000));  // delay at 3 s
  clock.advance(Millis(10000));
  EXPECT_EQ(groupUpdates, (std::vector<long long>{1600, 8600}));
}

TEST(DebouncerTest, AnActionMayScheduleItsOwnKeyAgain) {
  runtime::ManualClock clock;
  Debouncer debouncer;
  int runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 3) debouncer.schedule(FunctionTag::savePreferences, again);
  };
  debouncer.schedule(FunctionTag::savePreferences, again);
  clock.advance(Millis(2000));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

}  // namespace
}  // namespace nerovik::state
