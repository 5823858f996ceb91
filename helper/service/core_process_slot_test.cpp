/*
 * Drives the slot against a fake launcher, whose records show what was started, with which
 * arguments, and whether it was terminated and reaped. The output of a started core reaches the
 * log buffer on a detached thread, so the test that checks it polls instead of reading once. The
 * cases cover the normal start and stop, a failed launch, a core that ignores termination, and
 * starts that overlap.
 */
#include "helper/service/core_process_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "platform/process/fake_process.h"

namespace helper::service {
namespace {

using platform::process::FakeLauncher;

// Reads the program to its end before handing it over, because StartCore expects one in that
// state.
std::unique_ptr<platform::process::PinnedExecutable> OpenRead(FakeLauncher& launcher,
                                                              const std::string& path) {
  auto program = launcher.Open(path);
  std::array<char, 4096> buffer;
  while (program->Read(buffer).size > 0) {
  }
  return program;
}

// The reader threads are detached; wait until their lines have arrived.
std::string WaitForLogs(const CoreLogBuffer& logs, const std::string& expected) {
  // Gives up after 500 rounds of 2 ms, about one second, and returns whatever is there, so a
  // missing line shows up in the caller's comparison instead of hanging the test.
  for (int i = 0; i < 500 && logs.Joined() != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return logs.Joined();
}

class CoreProcessSlotTest : public ::testing::Test {
 protected:
  // Must stay declared before slot_, which copies this pointer when it is initialised.
  std::shared_ptr<CoreLogBuffer> logs_ = std::make_shared<CoreLogBuffer>();
  CoreProcessSlot slot_{logs_};
  FakeLauncher launcher_;
};

TEST_F(CoreProcessSlotTest, StartStoresTheCoreAndCopiesItsErrorOutput) {
  launcher_.Add("/core", {.content = "core bytes", .error_output = "first\nsecond\n"});
  auto program = OpenRead(launcher_, "/core");
  EXPECT_EQ(slot_.StartCore(*program, "47000", {{"TOKEN", "t"}}), "");
  EXPECT_TRUE(slot_.HoldsCore());
  auto started = launcher_.Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]->args, std::vector<std::string>{"47000"});
  EXPECT_EQ(started[0]->env.at("TOKEN"), "t");
  // Each entry keeps its own newline and Joined adds another between entries, hence the blank line
  // in the middle.
  EXPECT_EQ(WaitForLogs(*logs_, "first\n\nsecond\n"), "first\n\nsecond\n");
}

TEST_F(CoreProcessSlotTest, StartStopsTheRunningCoreFirst) {
  launcher_.Add("/core", {.content = "core bytes"});
  auto first = OpenRead(launcher_, "/core");
  auto second = OpenRead(launcher_, "/core");
  EXPECT_EQ(slot_.StartCore(*first, "1", {}), "");
  EXPECT_EQ(slot_.StartCore(*second, "2", {}), "");
  auto started = launcher_.Started();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(started[0]->terminated && started[0]->reaped && started[0]->closed);
  EXPECT_FALSE(started[1]->terminated);
}

TEST_F(CoreProcessSlotTest, FailedStartIsReportedAndLogged) {
  launcher_.Add("/core",
                {.content = "core bytes", .start_error = "Permission denied (os error 13)"});
  auto program = OpenRead(launcher_, "/core");
  EXPECT_EQ(slot_.StartCore(*program, "80", {}), "Permission denied (os error 13)");
  EXPECT_FALSE(slot_.HoldsCore());
  EXPECT_EQ(logs_->Joined(), "Permission denied (os error 13)\n");
}

TEST_F(CoreProcessSlotTest, StopEmptiesTheSlotAndAnswersEmpty) {
  // A stop with nothing held is no error and gives the same empty answer as a stop that ended a
  // core.
  EXPECT_EQ(slot_.StopCore(), "");
  launcher_.Add("/core", {.content = "core bytes"});
  auto program = OpenRead(launcher_, "/core");
  slot_.StartCore(*program, "80", {});
  EXPECT_EQ(slot_.StopCore(), "");
  EXPECT_FALSE(slot_.HoldsCore());
  EXPECT_TRUE(launcher_.Started()[0]->reaped);
}

// A core that does not end stays held: no second core is started beside it.
TEST_F(CoreProcessSlotTest, CoreThatDoesNotEndIsKeptAndBlocksANewStart) {
  // With a wait of zero the stuck core makes WaitForExit give up at once, so the test doesn't
  // spend the default second on each attempt.
  CoreProcessSlot slot(logs_, std::chrono::milliseconds(0));
  FakeLauncher::Program stuck{.content = "core bytes", .ignores_termination = true};
  launcher_.Add("/stuck", stuck);
  launcher_.Add("/core", {.content = "core bytes"});
  auto first = OpenRead(launcher_, "/stuck");
  auto second = OpenRead(launcher_, "/core");
  EXPECT_EQ(slot.StartCore(*first, "1", {}), "");
  EXPECT_EQ(slot.StopCore(), "");
  EXPECT_TRUE(slot.HoldsCore());
  EXPECT_EQ(slot.StartCore(*second, "2", {}),
            "the running core did not end, so no new core was started");
  // Only the stuck core was ever launched: the second start gave up before it reached the
  // launcher.
  EXPECT_EQ(launcher_.Started().size(), 1u);
  EXPECT_TRUE(slot.HoldsCore());
}

TEST_F(CoreProcessSlotTest, OverlappingStartsLeaveExactlyOneLiveCore) {
  launcher_.Add("/core", {.content = "core bytes"});
  std::vector<std::unique_ptr<platform::process::PinnedExecutable>> programs;
  for (int i = 0; i < 8; ++i)
    programs.push_back(OpenRead(launcher_, "/core"));
  std::vector<std::thread> threads;
  for (auto& p : programs) {
    threads.emplace_back([&] { slot_.StartCore(*p, "80", {}); });
  }
  for (auto& t : threads)
    t.join();
  int live = 0;
  // Each start terminates the core of the start before it, whatever order the threads run in, so
  // eight starts leave seven terminated records and one live.
  for (const auto& record : launcher_.Started())
    live += record->terminated ? 0 : 1;
  EXPECT_EQ(live, 1);
}

}  // namespace
}  // namespace helper::service
