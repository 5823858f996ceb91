#include "app/state/system_proxy.h"

#include <gtest/gtest.h>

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
  bool loopbackSet = false;

  QCoro::Task<std::optional<bool>> startProxy(std::int64_t port,
                                              std::vector<std::string> bypass) override {
    calls.push_back("start " + std::to_string(port) + " " + std::to_string(bypass.size()));
    const bool fail = std::exchange(failNextStart, false);
    co_await busy();
    if (fail) throw std::runtime_error("plug-in failed");
    co_return true;
  }
  QCoro::Task<std::optional<bool>> stopProxy() override {
    calls.push_back("stop");
    co_await busy();
    co_return true;
  }
  QCoro::Task<bool> loopbackProxySet() override {
    calls.push_back("check");
    co_return loopbackSet;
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
  // The stop follows this app's own start, so it asks no registry.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"start 7890 1", "stop", "start 7891 0"}));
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
  EXPECT_EQ(second, "true");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"start 7890 0", "stop"}));
  EXPECT_FALSE(proxy.startedByThisApp());
}

TEST(SystemProxyTest, StopOfAProxyThisAppNeverSetTouchesOnlyALoopbackOne) {
  runtime::ManualClock clock;
  RecordingBackend backend;
  SystemProxy proxy(backend);
  std::string answer;
  keepAnswer(proxy.stop(), &answer);
  clock.advance(Millis(200));
  EXPECT_EQ(answer, "false");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"check"}));  // nothing changed

  backend.loopbackSet = true;  // left behind pointing here, e.g. by a crash
  keepAnswer(proxy.stop(), &answer);
  clock.advance(Millis(200));
  EXPECT_EQ(answer, "true");
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"check", "check", "stop"}));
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
  backend.loopbackSet = true;
  SystemProxy proxy(backend);
  SystemProxyFollower follower(*proxyState, proxy);
  f.clock.advance(Millis(200));
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"check", "stop"}));  // off at start-up

  backend.calls.clear();
  app.runTime.set(std::optional<std::int64_t>(0));     // connected; the setting is on
  app.runTime.set(std::optional<std::int64_t>(1000));  // a tick changes nothing here
  auto network = app.networkSetting.value();
  network.systemProxy = false;
  app.networkSetting.set(network);
  network.systemProxy = true;
  app.networkSetting.set(network);
  f.clock.advance(Millis(1000));
  const auto port = std::to_string(app.patchDraylConfig.value().mixedPort);
  const auto bypass = std::to_string(network.bypassDomain.size());
  EXPECT_EQ(backend.calls, (std::vector<std::string>{"start " + port + " " + bypass, "stop",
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
  app.runTime.set(std::optional<std::int64_t>(0));
  app.runTime.set(std::optional<std::int64_t>());  // disconnected again
  f.clock.advance(Millis(300));
  ASSERT_EQ(backend.calls.size(), 2u);
  EXPECT_EQ(backend.calls[1], "stop");  // the failed start still counts as this app's own
  EXPECT_TRUE(proxy.idle());
}

}  // namespace
}  // namespace nerovik::state
