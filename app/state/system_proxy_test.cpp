#include "app/state/system_proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/state/proxy_state.h"

namespace nerovik::state {
namespace {

using runtime::Millis;

// Records each request when it begins and when it ends; each takes 100 ms on the clock.
class RecordingBackend : public SystemProxyBackend {
 public:
  std::vector<std::string> calls;
  int running = 0;
  int mostRunning = 0;
  bool failNextStart = false;
  // The desktop's setting as this fake keeps it: on, at this port on this computer.
  bool enabled = false;
  std::int64_t settingPort = 0;
  bool unreadable = false;

  QCoro::Task<std::optional<bool>> startProxy(std::int64_t port,
                                              std::vector<std::string> bypass) override {
    calls.push_back("start " + std::to_string(port) + " " + std::to_string(bypass.size()));
    const bool fail = std::exchange(failNextStart, false);
    co_await busy();
    if (fail) throw std::runtime_error("plug-in failed");
    enabled = true;
    settingPort = port;
    co_return true;
  }
  QCoro::Task<std::optional<bool>> stopProxy() override {
    calls.push_back("stop");
    co_await busy();
    enabled = false;
    co_return true;
  }
  QCoro::Task<std::optional<bool>> ownProxySet(std::int64_t port) override {
    calls.push_back("check " + std::to_string(port));
    if (unreadable) co_return std::nullopt;
    co_return enabled&& settingPort == port;
  }

 private:
  QCoro::Task<> busy() {
    mostRunning = std::max(mostRunning, ++running);
    co_await runtime::sleepFor(Millis(100));
    --running;
  }
};

// Keeps a request's answer, or "failed".
QCoro::Task<> keepAnswer(QCoro::Task<std::optional<bool>> request, std::string* answer) {
  try {
    const auto result = co_await std::move(request);
    *answer = result ? (*result ? "true" : "false") : "none";
  } catch (const std::exception& error) {
    *answer = std::string("failed: ") + error.what();
  }
}

TEST(SystemProxyTest, OnOffOnReachesTheBackendInOrderOneAtATime) {
  runtime::ManualClock clock;
  RecordingBackend backend;
  SystemProxy proxy(backend);
  std::string first, second, third;
  keepAnswer(proxy.start(7890, {"localhost"}), &first);
  keepAnswer(proxy.stop(), &second);
  keepAnswer(proxy.start(7891, {}), &third);
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"start 7890 1"}));
  clock.advance(Millis(300));
  // Even after this app's own start the stop reads the setting back first.
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"start 7890 1", "check 7890", "stop", "start 7891 0"}));
  EXPECT_EQ(backend.mostRunning, 1);
  EXPECT_EQ(first, "true");
  EXPECT_EQ(second, "true");
  EXPECT_EQ(third, "true");
  EXPECT_TRUE(proxy.startedByThisApp());
  EXPECT_TRUE(proxy.idle());
}

TEST(SystemProxyTest, AFailingRequestBlocksNothing) {
  runtime::ManualClock clock;
  RecordingBackend backend;
  SystemProxy proxy(backend);
  backend.failNextStart = true;
  std::string first, second;
  keepAnswer(proxy.start(7890, {}), &first);
  keepAnswer(proxy.stop(), &second);
  clock.advance(Millis(200));
  EXPECT_EQ(first, "failed: plug-in failed");
  // The failed start may have half-written the setting; it is not this app's proxy at this
  // port, so nothing is turned off.
  EXPECT_EQ(second, "false");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"start 7890 0", "check 7890"}));
  EXPECT_FALSE(proxy.startedByThisApp());
}

TEST(SystemProxyTest, StopOfAProxyThisAppNeverSetTouchesOnlyALoopbackOne) {
  runtime::ManualClock clock;
  RecordingBackend backend;
  SystemProxy proxy(backend);
  proxy.setMixedPort(7890);
  std::string answer;
  keepAnswer(proxy.stop(), &answer);
  clock.advance(Millis(200));
  EXPECT_EQ(answer, "false");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"check 7890"}));  // nothing changed

  backend.enabled = true;  // left behind pointing here, e.g. by a crash
  backend.settingPort = 7890;
  keepAnswer(proxy.stop(), &answer);
  clock.advance(Millis(200));
  EXPECT_EQ(answer, "true");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"check 7890", "check 7890", "stop"}));
}

// Whether a stop turns the setting off, by who set it in this run and what it reads now.
TEST(SystemProxyTest, StopLeavesASettingThatIsNoLongerThisAppsAlone) {
  struct Case {
    const char* title;
    bool startedHere;
    bool enabled;
    std::int64_t settingPort;
    bool unreadable;
    std::string answer;
    bool stopCalled;
  };
  const std::vector<Case> cases = {
      {"still ours", true, true, 7890, false, "true", true},
      {"changed meanwhile to another port", true, true, 8080, false, "false", false},
      {"switched off by the user", true, false, 7890, false, "false", false},
      {"unreadable after this run set it", true, true, 7890, true, "true", true},
      {"unreadable and never set in this run", false, true, 7890, true, "false", false},
      {"left by an earlier run at the mixed port", false, true, 7890, false, "true", true},
      {"left by an earlier run at another port", false, true, 7000, false, "false", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    runtime::ManualClock clock;
    RecordingBackend backend;
    SystemProxy proxy(backend);
    proxy.setMixedPort(7890);
    std::string ignored, answer;
    if (c.startedHere) keepAnswer(proxy.start(7890, {}), &ignored);
    clock.advance(Millis(100));
    backend.enabled = c.enabled;
    backend.settingPort = c.settingPort;
    backend.unreadable = c.unreadable;
    backend.calls.clear();
    keepAnswer(proxy.stop(), &answer);
    clock.advance(Millis(100));
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "stop"), c.stopCalled ? 1 : 0);
    EXPECT_FALSE(proxy.startedByThisApp());
  }
}

struct ProxyFixture {
  ProxyFixture() {
    global.init(10);
    global.setConfig(std::make_shared<const records::Config>());
  }
  runtime::ManualClock clock;
  AppGlobalState global;
};

TEST(SystemProxyFollowerTest, AppliesTheFirstValueAndEachDifference) {
  ProxyFixture f;
  AppProviders app(f.global);
  auto proxyState = makeProxyStateProvider(app);
  RecordingBackend backend;
  const auto port = std::to_string(app.patchDraylConfig.value().mixedPort);
  backend.enabled = true;  // an earlier run's proxy at the mixed port
  backend.settingPort = app.patchDraylConfig.value().mixedPort;
  SystemProxy proxy(backend);
  SystemProxyFollower follower(*proxyState, proxy);
  f.clock.advance(Millis(200));
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"check " + port, "stop"}));  // off at start

  backend.calls.clear();
  app.runTime.set(std::optional<std::int64_t>(0));     // connected; the setting is on
  app.runTime.set(std::optional<std::int64_t>(1000));  // a tick changes nothing here
  auto network = app.networkSetting.value();
  network.systemProxy = false;
  app.networkSetting.set(network);
  network.systemProxy = true;
  app.networkSetting.set(network);
  f.clock.advance(Millis(1000));
  const auto bypass = std::to_string(network.bypassDomain.size());
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"start " + port + " " + bypass, "check " + port, "stop",
                                      "start " + port + " " + bypass}));
  EXPECT_EQ(backend.mostRunning, 1);
}

TEST(SystemProxyFollowerTest, AFailedStartNobodyAwaitsStillLetsTheStopThrough) {
  ProxyFixture f;
  AppProviders app(f.global);
  auto proxyState = makeProxyStateProvider(app);
  RecordingBackend backend;
  SystemProxy proxy(backend);
  SystemProxyFollower follower(*proxyState, proxy);
  f.clock.advance(Millis(200));
  backend.calls.clear();
  backend.failNextStart = true;
  // The failing plug-in got as far as pointing the setting here.
  backend.enabled = true;
  backend.settingPort = app.patchDraylConfig.value().mixedPort;
  app.runTime.set(std::optional<std::int64_t>(0));
  app.runTime.set(std::optional<std::int64_t>());  // disconnected again
  f.clock.advance(Millis(300));
  ASSERT_EQ(backend.calls.size(), 3u);
  EXPECT_EQ(backend.calls[2], "stop");  // the failed start still counts as this app's own
  EXPECT_TRUE(proxy.idle());
}

}  // namespace
}  // namespace nerovik::state
