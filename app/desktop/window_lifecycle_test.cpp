// The window at start (shown or hidden, connection restored) and at its close button.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/desktop/app_startup.h"
#include "app/desktop/close_request.h"
#include "app/desktop/desktop_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/storage/preferences_file.h"

namespace nerovik::desktop {
namespace {

using runtime::Millis;
using testing::RecordingWindow;

// Notes the call at once and fails only inside the coroutine, so the error reaches whoever awaits
// the task and not the code that merely calls this.
QCoro::Task<> noteCall(std::vector<std::string>* calls, std::string call, bool fail) {
  calls->push_back(call);
  if (fail) throw std::runtime_error("core gone");
  co_return;
}

// Four settings go in and three lists are expected back. The table fills them by position, so the
// order of the four flags matters when a case is added.
struct StartCase {
  const char* title;
  bool silentLaunch;
  bool autoRun;
  // Whether a connection was on before this start; it is restored even when `autoRun` is off.
  bool wasRunning;
  bool initFails;
  std::vector<std::string> window;
  std::vector<std::string> calls;
  std::vector<std::string> log;
};

TEST(AppStartupTest, WindowAndConnectionFollowTheSettings) {
  // The connection is asked to run when `autoRun` or `wasRunning` is set, and "running false" is
  // still sent when neither is. In the last case the core fails, yet the three later calls come in
  // the same order and the failure shows only in the log.
  const std::vector<StartCase> cases = {
      {"plain start",
       false,
       false,
       false,
       false,
       {"show"},
       {"initCore", "running false", "ready", "autostart"},
       {}},
      {"silentLaunch keeps the window hidden and still starts the core",
       true,
       false,
       false,
       false,
       {"hide"},
       {"initCore", "running false", "ready", "autostart"},
       {}},
      {"autoRun connects",
       true,
       true,
       false,
       false,
       {"hide"},
       {"initCore", "running true", "ready", "autostart"},
       {}},
      {"a running connection stays on without autoRun",
       false,
       false,
       true,
       false,
       {"show"},
       {"initCore", "running true", "ready", "autostart"},
       {}},
      {"a core that fails to initialise still leaves the interface ready",
       false,
       true,
       false,
       true,
       {"show"},
       {"initCore", "running true", "ready", "autostart"},
       {"init core failed: core gone"}},
  };
  // Window, logs and startup are new for each case, so no case sees the calls of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    RecordingWindow window;
    std::vector<std::string> calls, log;
    AppStartup startup(AppStartup::Parts{
        window, [&c] { return c.silentLaunch; }, [&c] { return c.autoRun; },
        [&c] { return c.wasRunning; },
        [&calls, &c] { return noteCall(&calls, "initCore", c.initFails); },
        [&calls](bool running) {
          return noteCall(&calls, running ? "running true" : "running false", false);
        },
        [&calls] { calls.push_back("ready"); }, [&calls] { calls.push_back("autostart"); },
        [&log](const std::string& line) { log.push_back(line); }});
    // None of the stub coroutines suspends, so the whole sequence is over when run() returns and
    // can be checked without an event loop.
    startup.run();
    EXPECT_EQ(window.calls, c.window);
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(log, c.log);
  }
}

TEST(AppStartupTest, AFailedRestoreIsLogged) {
  RecordingWindow window;
  std::vector<std::string> calls, log;
  // The core starts well here and the restore step throws. The autostart callback is null, so
  // startup has to do without it.
  AppStartup startup(AppStartup::Parts{window, [] { return false; }, [] { return true; },
                                       [] { return false; },
                                       [&calls] { return noteCall(&calls, "initCore", false); },
                                       [&calls](bool) { return noteCall(&calls, "running", true); },
                                       [&calls] { calls.push_back("ready"); }, nullptr,
                                       [&log](const std::string& line) { log.push_back(line); }});
  startup.run();
  // "ready" follows the failed restore: the interface comes up even when the connection does not.
  EXPECT_EQ(calls, (std::vector<std::string>{"initCore", "running", "ready"}));
  // The prefix differs from "init core failed", which tells in the log which of the two steps
  // broke.
  EXPECT_EQ(log, (std::vector<std::string>{"init status failed: core gone"}));
}

// The close button with `minimizeOnExit` and the one-time notice.
struct CloseRig {
  RecordingWindow window;
  std::vector<std::string> calls;
  std::vector<std::string> messages;
  // The close request reads these three flags through callbacks, so a test can change them between
  // two closes of the same request.
  bool minimize = true;
  bool english = true;
  bool tray = true;
  std::unique_ptr<storage::PreferencesFile> preferences;

  // Rigs opened on the same directory share one preferences file, which is how a later run is
  // imitated.
  explicit CloseRig(const QString& dir)
      : preferences(storage::PreferencesFile::open(dir + "/shared_preferences.json")) {}

  // The callbacks capture the rig itself and the request gets a raw pointer to its preferences, so
  // the rig must stay in place and outlive each request made from it.
  CloseRequest make() {
    return CloseRequest(
        CloseRequest::Parts{window, [this] { return minimize; }, [this] { return english; },
                            [this](const std::string& text) { messages.push_back(text); },
                            [this] { calls.push_back("save scheduled"); },
                            [this] { return noteCall(&calls, "exit", false); }, preferences.get(),
                            [this] { return tray; }});
  }
};

TEST(CloseRequestTest, QuitsOrHidesToTheTrayWithANoticeOnce) {
  // Advancing this clock drives the wait after the notice, so the test does not have to sleep.
  runtime::ManualClock clock;
  QTemporaryDir dir;
  CloseRig rig(dir.path());
  auto close = rig.make();

  close.handle();
  EXPECT_EQ(rig.messages,
            (std::vector<std::string>{
                "Nerovik is minimized to the tray; right-click the tray icon to quit."}));
  EXPECT_TRUE(rig.window.calls.empty()) << "the notice is read before the window goes";
  // The wait is 2200 ms: at 2199 the window is still there, and one more millisecond hides it.
  clock.advance(Millis(2199));
  EXPECT_TRUE(rig.window.calls.empty());
  clock.advance(Millis(1));
  EXPECT_EQ(rig.window.calls, (std::vector<std::string>{"hide"}));

  close.handle();  // the second close hides at once, without a notice
  EXPECT_EQ(rig.window.calls, (std::vector<std::string>{"hide", "hide"}));
  EXPECT_EQ(rig.messages.size(), 1u);
  // Each hide schedules one save, and neither of them exits.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"save scheduled", "save scheduled"}));

  // The notice is remembered on disk: a later run does not show it either.
  CloseRig later(dir.path());
  CloseRequest laterClose = later.make();  // outlives the handling, which keeps a pointer to it
  laterClose.handle();
  // No time is advanced for this rig. With the notice already used up there is nothing to wait
  // for, and the window hides within the call.
  EXPECT_TRUE(later.messages.empty());
  EXPECT_EQ(later.window.calls, (std::vector<std::string>{"hide"}));

  // With minimising off the same request now exits. The count of window calls stays at 2, so the
  // window is not hidden on the way out.
  rig.minimize = false;
  close.handle();
  EXPECT_EQ(rig.calls.back(), "exit");
  EXPECT_EQ(rig.window.calls.size(), 2u);
}

// Without a tray the hidden window could be neither brought back nor quit: the close quits.
TEST(CloseRequestTest, WithoutATrayTheCloseQuits) {
  runtime::ManualClock clock;
  QTemporaryDir dir;
  CloseRig rig(dir.path());
  rig.tray = false;
  CloseRequest close = rig.make();
  close.handle();
  // Lets the full wait pass, so that a hide that was merely postponed would show up in the checks
  // below.
  clock.advance(CloseRequest::kNoticeWait);
  // The exit is the only call: no save is scheduled on this path.
  EXPECT_EQ(rig.calls, (std::vector<std::string>{"exit"}));
  EXPECT_TRUE(rig.window.calls.empty());
  EXPECT_TRUE(rig.messages.empty());

  rig.tray = true;  // the tray's panel came up meanwhile
  close.handle();
  // The earlier quit showed no notice, so this close may still have one to show and the hide comes
  // after the wait.
  clock.advance(CloseRequest::kNoticeWait);
  EXPECT_EQ(rig.window.calls, (std::vector<std::string>{"hide"}));
}

TEST(CloseRequestTest, TheNoticeIsChineseUnlessTheInterfaceIsEnglish) {
  runtime::ManualClock clock;
  QTemporaryDir dir;
  CloseRig rig(dir.path());
  rig.english = false;
  CloseRequest close = rig.make();  // outlives the handling, which resumes after the notice wait
  close.handle();
  // Lets the waiting coroutine finish while `close` and `rig` still exist.
  clock.advance(CloseRequest::kNoticeWait);
  EXPECT_EQ(rig.messages, (std::vector<std::string>{"Nerovik已最小化到托盘，右键托盘图标可退出"}));
}

}  // namespace
}  // namespace nerovik::desktop
