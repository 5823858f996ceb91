/*
 * Drives the refresh schedule with a manual clock and compares the recorded calls, written as the
 * second they happened in followed by the operation. One recording object stands in for the panel,
 * configuration and update operations, so a single list shows their order across all three. Its
 * delays and failures are set before the clock is advanced, and advancing by zero lets the
 * start-up sequence finish when a test wants to clear its entries first.
 */
#include "app/state/app_refresh_schedule.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/shell/app_log.h"
#include "app/state/refresh_operations_test_support.h"

namespace nerovik::state {
namespace {

using runtime::Millis;
using Calls = std::vector<std::string>;

QCoro::Task<> waitForMap(MapGeometryLoader* map) {
  try {
    auto task = map->load();
    co_await std::move(task);
  } catch (const std::exception&) {
  }
}

// A schedule over recording operations, its own start-up signal and a map loader that counts
// its reads. The map loads on a worker thread, so the fixture has an application object and
// lets that load finish before anything goes.
class AppRefreshScheduleTest : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so the worker thread is done with `map` by
  // then. A failed load is swallowed in waitForMap and cannot throw out of the destructor.
  ~AppRefreshScheduleTest() override { QCoro::waitFor(waitForMap(&map)); }

  int argc = 0;
  QCoreApplication app{argc, nullptr};
  runtime::ManualClock clock;
  RecordingRefreshOperations ops;
  StartupSignal startup;
  // Atomic and shared because the reader below counts on the worker thread through its own copy of
  // the pointer.
  std::shared_ptr<std::atomic<int>> mapReads = std::make_shared<std::atomic<int>>(0);
  MapGeometryLoader map{[reads = mapReads](const QString&) {
    ++*reads;
    return QByteArray(R"({"land":"","border":""})");
  }};
  // Declared last and so destroyed first, while the operations, signal and map it refers to still
  // exist.
  AppRefreshSchedule schedule{ops, ops, ops, startup, map};
};

TEST_F(AppRefreshScheduleTest, StartUpRestoresSignInThenChecksThenSignalsReady) {
  ops.restoreTakes = Millis(2000);
  ops.checkTakes = Millis(1000);
  ops.checkFails = true;
  schedule.start();
  EXPECT_EQ(ops.calls, Calls{"0 restoreSignIn"});
  // The restore takes 0 to 2 s and the check 2 to 3 s, so readiness comes at exactly 3000 ms and
  // not one millisecond before.
  clock.advance(Millis(2999));
  EXPECT_FALSE(startup.isReady());
  clock.advance(Millis(1));
  EXPECT_TRUE(startup.isReady());  // also after a failed check
  EXPECT_EQ(ops.calls, (Calls{"0 restoreSignIn", "2 restoreSignIn done", "2 checkForUpdateSilently",
                              "3 dailySubscriptionRefresh first"}));
  // This asks the loader for the geometry a second time; the count of 1 shows that both requests
  // share one read.
  QCoro::waitFor(waitForMap(&map));
  EXPECT_EQ(mapReads->load(), 1);
}

TEST_F(AppRefreshScheduleTest, TicksRefreshPanelEveryFifteenAndConfigEveryTenMinutes) {
  ops.configRefreshFails = true;  // a failing refresh keeps its timer going
  schedule.start();
  clock.advance(Millis(0));  // the start-up sequence
  ops.calls.clear();
  // In 1800 s the configuration timer fires at 600, 1200 and 1800 and the panel timer at 900 and
  // 1800. The calls at 1200 and 1800 show that the failure at 600 did not stop the timer.
  clock.advance(Millis(1'800'000));
  EXPECT_EQ(ops.calls,
            (Calls{"600 refreshIfOlderThan 540", "900 refreshIfStale 840", "900 refreshPanelLists",
                   "900 dailySubscriptionRefresh", "1200 refreshIfOlderThan 540",
                   "1800 refreshIfStale 840", "1800 refreshPanelLists",
                   "1800 dailySubscriptionRefresh", "1800 refreshIfOlderThan 540"}));
}

TEST_F(AppRefreshScheduleTest, FailedRefreshesAreLoggedWithTheirOwnTexts) {
  std::vector<std::string> lines;
  shell::AppLog::setEntrySink(
      [&lines](const records::Log& entry) { lines.push_back(entry.payload); });
  ops.configRefreshFails = true;
  ops.dailyFails = true;
  schedule.start();
  clock.advance(Millis(900'000));
  // The sink refers to the local `lines`, so it is removed before that vector goes.
  shell::AppLog::setEntrySink({});
  auto logged = [&lines](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&text](const std::string& line) { return line.ends_with(text); });
  };
  EXPECT_TRUE(logged("panel: daily subscription refresh: panel unreachable"));
  EXPECT_TRUE(logged("remote config refresh failed: no network"));
}

TEST_F(AppRefreshScheduleTest, ListsAndTheDailyCheckFollowThePanelRefreshTheyRead) {
  schedule.start();
  clock.advance(Millis(0));  // the start-up sequence
  ops.calls.clear();
  ops.refreshTakes = Millis(3000);
  clock.advance(Millis(902'999));
  EXPECT_EQ(ops.calls, (Calls{"600 refreshIfOlderThan 540", "900 refreshIfStale 840"}));
  ops.calls.clear();
  clock.advance(Millis(1));
  EXPECT_EQ(ops.calls, (Calls{"903 refreshIfStale done", "903 refreshPanelLists",
                              "903 dailySubscriptionRefresh"}));

  // Ended while the panel answers: the route that wanted the lists is gone.
  ops.calls.clear();
  // The clock goes from 903 s to 1801 s, one second into the panel refresh that began at 1800. The
  // refresh still finishes at 1803, but no lists or daily check follow it.
  clock.advance(Millis(898'000));
  schedule.end();
  clock.advance(Millis(10'000));
  EXPECT_EQ(ops.calls, (Calls{"1200 refreshIfOlderThan 540", "1800 refreshIfStale 840",
                              "1800 refreshIfOlderThan 540", "1803 refreshIfStale done"}));
}

TEST_F(AppRefreshScheduleTest, BackInTheForegroundYoungerDataIsReadAgainOnlyWhileRunning) {
  schedule.resumed();
  EXPECT_TRUE(ops.calls.empty());
  schedule.start();
  clock.advance(Millis(0));  // the start-up sequence
  ops.calls.clear();
  ops.refreshTakes = Millis(2000);
  // At 100 s neither timer has fired yet, so the calls below come from resumed() alone. The
  // configuration is asked at once, while the lists wait for the panel until 102.
  clock.advance(Millis(100'000));
  schedule.resumed();
  clock.advance(Millis(2000));
  EXPECT_EQ(ops.calls, (Calls{"100 refreshIfStale 180", "100 refreshIfOlderThan 120",
                              "102 refreshIfStale done", "102 refreshPanelLists",
                              "102 dailySubscriptionRefresh"}));
  schedule.end();
  ops.calls.clear();
  schedule.resumed();
  EXPECT_TRUE(ops.calls.empty());
}

TEST_F(AppRefreshScheduleTest, EveryDeliveredConfigAndTheControllerCallbackRunTheSilentCheck) {
  schedule.start();
  // Both callbacks must exist right after start(), before the clock has moved.
  ASSERT_TRUE(ops.configDelivered);
  ASSERT_TRUE(ops.installedCheck);
  clock.advance(Millis(0));  // the start-up sequence
  ops.calls.clear();
  ops.configDelivered();
  ops.installedCheck();
  EXPECT_EQ(ops.calls, (Calls{"0 checkForUpdateSilently", "0 checkForUpdateSilently"}));
  clock.advance(Millis(0));  // the checks finish
}

TEST_F(AppRefreshScheduleTest, EndStopsTimersSubscriptionAndChecksButStillSignalsReady) {
  ops.restoreTakes = Millis(5000);
  schedule.start();
  // Copied so that it can be called after the end, as a holder of the callback might do. It then
  // finds the schedule not running and adds no call.
  const auto installedCheck = ops.installedCheck;
  clock.advance(Millis(1000));
  schedule.end();
  EXPECT_FALSE(ops.configDelivered);  // the subscription ended
  ops.calls.clear();
  clock.advance(Millis(3'600'000));
  installedCheck();
  // The restore under way finishes; the route is gone, so no check and no daily refresh.
  EXPECT_EQ(ops.calls, Calls{"5 restoreSignIn done"});
  EXPECT_TRUE(startup.isReady());
  EXPECT_EQ(clock.pendingTimers(), 0);
}

}  // namespace
}  // namespace nerovik::state
