/*
 * Runs the crash policy against a fake host and a manual clock, so that minutes of back-off pass
 * at once and start times can be compared exactly. A test reports a loss, advances the clock past
 * the expected delay and then looks at what the host recorded. The policy's coroutines move on
 * only when the clock is advanced, apart from steps that finish without waiting.
 */
#include "app/core/core_supervisor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"

namespace nerovik::core {
namespace {

using runtime::ManualClock;
using runtime::Millis;

// A host whose core connects at once (or never) and records what the policy did.
class FakeHost : public RecoveryHost {
 public:
  bool isExiting() const override { return exiting; }
  bool isConnectionOn() const override { return connectionOn; }
  QCoro::Task<> stopSystemProxy() override {
    steps.push_back("stopProxy");
    co_return;
  }
  void showConnectionDown() override {
    // Turns the state off as the real host is expected to, so a later resume proves that the
    // policy remembered it.
    connectionOn = false;
    steps.push_back("down");
  }
  QCoro::Task<> startCore() override {
    startedAt.push_back(runtime::appClock().monotonic().count());
    co_return;
  }
  QCoro::Task<bool> waitConnected() override {
    if (coreConnects) co_return true;
    // The failed connection attempt takes ten seconds of clock time, which is the 10 in the start
    // times expected below.
    co_await runtime::sleepFor(Millis(10'000));
    co_return false;
  }
  QCoro::Task<> initCore() override {
    steps.push_back("init");
    co_return;
  }
  QCoro::Task<> resumeConnection() override {
    connectionOn = true;
    steps.push_back("resume");
    co_return;
  }
  QCoro::Task<> startUpdates() override {
    steps.push_back("updates");
    co_return;
  }
  bool isEnglishUi() const override { return english; }
  void showMessage(const QString& text) override { messages.push_back(text); }

  bool exiting = false;
  bool connectionOn = false;
  bool coreConnects = true;
  bool english = false;
  std::vector<long> startedAt;
  std::vector<std::string> steps;
  std::vector<QString> messages;
};

TEST(CoreSupervisor, RestartsAfter1_2_4SecondsGivesUpAtTheFourthAndCountsAgainAfterAMinute) {
  ManualClock clock;
  FakeHost host;
  CoreSupervisor supervisor(host);
  // Losses fall at 0, 1 and 3 s and the starts at 1, 3 and 7 s. The gaps are far below a minute,
  // so the count rises to 3.
  for (long delay : {1000, 2000, 4000}) {
    const long lostAt = clock.monotonic().count();
    supervisor.onCoreLost("core socket closed");
    clock.advance(Millis(delay));
    // Guards the back() call on the next line.
    ASSERT_FALSE(host.startedAt.empty());
    EXPECT_EQ(host.startedAt.back() - lostAt, delay);
    EXPECT_FALSE(supervisor.isRecovering());
  }
  supervisor.onCoreLost("core socket closed");
  // Longer than the 8 s a further doubling would give, so a fourth restart would have shown up.
  clock.advance(Millis(20'000));
  EXPECT_EQ(host.startedAt.size(), 3u);
  EXPECT_EQ(host.messages, std::vector<QString>{"内核意外退出，请重新打开Nerovik"});

  // The previous loss was at 7 s and the next comes at 87 s. The gap of 80 s exceeds the quiet
  // period, so the count is 1 again and so is the delay in seconds.
  clock.advance(Millis(60'000));
  const long lostAt = clock.monotonic().count();
  supervisor.onCoreLost("core process exited (-9)");
  clock.advance(Millis(1000));
  ASSERT_EQ(host.startedAt.size(), 4u);
  EXPECT_EQ(host.startedAt.back() - lostAt, 1000);
  EXPECT_EQ(supervisor.consecutiveLosses(), 1);
}

TEST(CoreSupervisor, ACoreThatNeverConnectsCountsAsAFurtherLoss) {
  ManualClock clock;
  FakeHost host;
  host.coreConnects = false;
  host.english = true;
  CoreSupervisor supervisor(host);
  supervisor.onCoreLost("core socket closed");
  // Enough for the whole chain: the third core is started at 27 s and fails at 37 s, which is the
  // fourth loss.
  clock.advance(Millis(60'000));
  // Started after 1 s, then 1 + 10 + 2 s, then that + 10 + 4 s; the fourth loss gives up.
  EXPECT_EQ(host.startedAt, (std::vector<long>{1000, 13'000, 27'000}));
  EXPECT_EQ(host.messages,
            std::vector<QString>{"The core stopped unexpectedly. Please restart Nerovik."});
  EXPECT_FALSE(supervisor.isRecovering());
}

TEST(CoreSupervisor, ConnectionThatWasOnComesBackOnAndOneThatWasOffStaysOff) {
  // A new clock, host and supervisor for each case, so no loss count or remembered connection
  // carries over.
  for (bool wasOn : {true, false}) {
    ManualClock clock;
    FakeHost host;
    host.connectionOn = wasOn;
    CoreSupervisor supervisor(host);
    supervisor.onCoreLost("core socket closed");
    clock.advance(Millis(1000));
    const std::vector<std::string> on = {"stopProxy", "down", "init", "resume"};
    const std::vector<std::string> off = {"stopProxy", "down", "init"};
    EXPECT_EQ(host.steps, wasOn ? on : off);
    EXPECT_EQ(host.connectionOn, wasOn);
  }
}

TEST(CoreSupervisor, LossesDuringARecoveryRunItOnceMoreAndDuringExitNothing) {
  ManualClock clock;
  FakeHost host;
  CoreSupervisor supervisor(host);
  supervisor.onCoreLost("core socket closed");
  supervisor.onCoreLost("core process exited (1)");  // while the first waits its delay
  // A second loss during the same recovery adds nothing: both share one flag, so a single rerun
  // follows.
  supervisor.onCoreLost("core process exited (1)");
  clock.advance(Millis(1000));
  EXPECT_EQ(host.startedAt.size(), 1u);
  clock.advance(Millis(2000));  // the pending loss: the second in a row
  EXPECT_EQ(host.startedAt.size(), 2u);
  // No third start: the pending flag was cleared when the rerun began.
  clock.advance(Millis(10'000));
  EXPECT_EQ(host.startedAt.size(), 2u);

  host.exiting = true;
  // The exit check comes first in the policy, so this loss isn't counted and the proxy isn't
  // touched.
  supervisor.onCoreLost("core socket closed");
  clock.advance(Millis(10'000));
  EXPECT_EQ(host.startedAt.size(), 2u);

  // A loss while the restart waits its delay and the exit begins: no start.
  host.exiting = false;
  // Lets the quiet period pass, so the next loss counts as the first and waits 1 s. The exit then
  // begins within that second, and the check after the delay must catch it.
  clock.advance(Millis(60'000));
  supervisor.onCoreLost("core socket closed");
  host.exiting = true;
  clock.advance(Millis(1000));
  EXPECT_EQ(host.startedAt.size(), 2u);
  // The early way out has to clear the flag too.
  EXPECT_FALSE(supervisor.isRecovering());
}

TEST(CoreSupervisor, DeliberateRestartReinitialisesAndResumesUpdatesWhenOn) {
  ManualClock clock;
  FakeHost host;
  host.connectionOn = true;
  CoreSupervisor supervisor(host);
  // The fake's steps finish without waiting, so the restart is complete when this call returns and
  // the clock needn't move.
  supervisor.restartCore();
  EXPECT_EQ(host.startedAt.size(), 1u);
  // Neither "stopProxy" nor "down" appears: a deliberate restart leaves the connection on.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"init", "updates"}));
}

}  // namespace
}  // namespace nerovik::core
