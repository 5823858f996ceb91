#include "app/state/startup_signal.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/runtime/manual_clock.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

// Records the clock's time when its wait ends.
QCoro::Task<> waitAndStamp(StartupSignal* signal, std::vector<Millis>* resumedAt) {
  co_await signal->wait();
  resumedAt->push_back(runtime::appClock().monotonic());
}

TEST(StartupSignalTest, WaitersGoOnWhenMarkedOrAfterTwentySeconds) {
  runtime::ManualClock clock;
  StartupSignal signal;
  std::vector<Millis> early, late;
  waitAndStamp(&signal, &early);
  waitAndStamp(&signal, &early);
  clock.advance(Millis(5000));
  signal.markReady();
  EXPECT_EQ(early, (std::vector<Millis>{Millis(5000), Millis(5000)}));
  signal.markReady();            // a second mark changes nothing
  waitAndStamp(&signal, &late);  // once complete, a wait does not suspend
  EXPECT_EQ(late, std::vector<Millis>{Millis(5000)});
  clock.advance(Millis(30000));  // the cancelled limits resume nobody a second time
  EXPECT_EQ(early.size(), 2u);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(StartupSignalTest, WaitGivesUpAfterTheLimitAndALaterMarkResumesNobodyAgain) {
  runtime::ManualClock clock;
  StartupSignal signal;
  std::vector<Millis> resumedAt;
  waitAndStamp(&signal, &resumedAt);
  clock.advance(Millis(3000));
  waitAndStamp(&signal, &resumedAt);  // its own limit counts from here
  clock.advance(StartupSignal::kWaitLimit - Millis(3001));
  EXPECT_TRUE(resumedAt.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(resumedAt, std::vector<Millis>{Millis(20000)});
  clock.advance(Millis(3000));
  EXPECT_EQ(resumedAt, (std::vector<Millis>{Millis(20000), Millis(23000)}));
  signal.markReady();
  EXPECT_EQ(resumedAt.size(), 2u);
  EXPECT_TRUE(signal.isReady());
}

}  // namespace
}  // namespace nerovik::state
