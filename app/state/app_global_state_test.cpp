#include "app/state/app_global_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "app/runtime/manual_clock.h"
#include "app/shell/app_log.h"
#include "app/state/app_controller.h"
#include "app/state/app_paths.h"

namespace nerovik::state {
namespace {

TEST(AppGlobalStateTest, InitLeavesPreReleaseAndBuildsTheFirstRecord) {
  AppGlobalState global;
  EXPECT_TRUE(global.isPre());
  EXPECT_FALSE(global.serviceMode());
  EXPECT_THROW(global.appState(), std::logic_error);
  EXPECT_THROW(global.config(), std::logic_error);
  EXPECT_THROW(global.packageInfo(), std::logic_error);
  global.init(10);
  EXPECT_FALSE(global.isPre());
  EXPECT_TRUE(*global.appState() == AppState::Initial(10));
  // Empty until a release build pins the core's digest; else 64 lower-case hex digits.
  const auto& digest = global.coreDigest();
  EXPECT_TRUE(
      digest.empty() ||
      (digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos));
}

TEST(AppGlobalStateTest, RunningOnlyWhileTheStartTimeIsSetAndPast) {
  runtime::ManualClock clock;
  AppGlobalState global;
  EXPECT_FALSE(global.isRunning());
  global.setStartTime(clock.now().addSecs(5));
  EXPECT_FALSE(global.isRunning());
  clock.advance(runtime::Millis(5000));
  EXPECT_TRUE(global.isRunning());
  global.setStartTime(std::nullopt);
  EXPECT_FALSE(global.isRunning());
}

// Before the controller exists a log line only prints; afterwards it lands in the logs list.
TEST(AppGlobalStateTest, AppLogReachesTheLogsListOnceTheControllerIsSet) {
  AppGlobalState global;
  global.init(10);
  shell::AppLog::log("before");
  EXPECT_TRUE(global.appState()->logs.items().empty());
  EXPECT_FALSE(global.appLogEnabled());

  global.setAppController(std::make_shared<AppController>());
  EXPECT_TRUE(global.appLogEnabled());
  const auto before = global.appState();
  shell::AppLog::log("after");
  ASSERT_EQ(global.appState()->logs.items().size(), 1u);
  EXPECT_EQ(global.appState()->logs.items()[0].payload, "[Nerovik] after");
  EXPECT_TRUE(before->logs.items().empty());  // a copy: older snapshots keep their list
  EXPECT_NE(before, global.appState());

  std::vector<std::string> appended;
  global.setLogAppender([&](const records::Log& entry) { appended.push_back(entry.payload); });
  shell::AppLog::log("through the providers");
  EXPECT_EQ(appended, std::vector<std::string>{"[Nerovik] through the providers"});
}

// A line logged on a worker thread reaches the list on the GUI thread.
TEST(AppGlobalStateTest, WorkerThreadLogLinesJoinOnTheGuiThread) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  AppGlobalState global;
  global.init(10);
  global.setAppController(std::make_shared<AppController>());
  std::thread worker([] { shell::AppLog::log("from a worker"); });
  worker.join();
  EXPECT_TRUE(global.appState()->logs.items().empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(global.appState()->logs.items().size(), 1u);
  EXPECT_EQ(global.appState()->logs.items()[0].payload, "[Nerovik] from a worker");
}

TEST(AppPathsTest, ProfilePathsLieInTheProfilesDirectory) {
  AppPaths paths("/home/u/.local/share/Nerovik");
  EXPECT_EQ(paths.profilesDir(), "/home/u/.local/share/Nerovik/profiles");
  EXPECT_EQ(paths.profilePath("abc"), "/home/u/.local/share/Nerovik/profiles/abc.yaml");
  EXPECT_FALSE(AppPaths::instance().homeDir().isEmpty());
}

}  // namespace
}  // namespace nerovik::state
