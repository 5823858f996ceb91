/*
 * Drives the backend through `state::SystemProxy` on a fake setting, to pin down when a stop may
 * switch the desktop's proxy off. Each case starts a proxy, changes the setting behind the app's
 * back, stops, and then compares the answer, the setting and the ports the listener heard.
 */
#include "app/desktop/desktop_system_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/runtime/manual_clock.h"
#include "platform/systemproxy/fake_system_proxy.h"

namespace nerovik::desktop {
namespace {

using ::platform::systemproxy::FakeSystemProxy;
using ::platform::systemproxy::ProxySetting;

// Stores a request's outcome as text, exceptions included, so one string covers all results. The
// tests don't await it: the fake answers at once, so `answer` is filled when the call returns.
QCoro::Task<> keep(QCoro::Task<std::optional<bool>> request, std::string* answer) {
  try {
    const auto result = co_await std::move(request);
    *answer = result ? (*result ? "true" : "false") : "none";
  } catch (const std::exception& error) {
    *answer = std::string("failed: ") + error.what();
  }
}

// A connection on, then off, with whatever the user or another program did to the setting in
// between: only a setting that is still ours is switched off.
TEST(DesktopSystemProxyTest, ExitTurnsOffOnlyASettingThatIsStillOurs) {
  struct Case {
    const char* title;
    std::optional<ProxySetting> meanwhile;  // none: left as the app set it
    bool unreadable;
    bool stillOn;                      // the setting is on after the stop
    std::vector<std::uint16_t> ports;  // what the runner heard
  };
  const std::vector<Case> cases = {
      {"untouched", std::nullopt, false, false, {7890, 0}},
      {"localhost in capitals is ours too",
       ProxySetting{true, "LOCALHOST", 7890, {}},
       false,
       false,
       {7890, 0}},
      {"another port", ProxySetting{true, "127.0.0.1", 3128, {}}, false, true, {7890}},
      {"another host", ProxySetting{true, "10.1.2.3", 7890, {}}, false, true, {7890}},
      {"unreadable, set by this run", std::nullopt, true, false, {7890, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    runtime::ManualClock clock;
    FakeSystemProxy setting;
    std::vector<std::uint16_t> ports;
    DesktopSystemProxy backend(setting, [&ports](std::uint16_t port) { ports.push_back(port); });
    state::SystemProxy proxy(backend);
    std::string started, stopped;
    keep(proxy.start(7890, {"localhost", "*.lan"}), &started);
    EXPECT_EQ(started, "true");
    EXPECT_TRUE(setting.setting.enabled);
    EXPECT_EQ(setting.setting.bypass, (std::vector<std::string>{"localhost", "*.lan"}));
    if (c.meanwhile) setting.setting = *c.meanwhile;
    setting.unreadable = c.unreadable;
    keep(proxy.stop(), &stopped);
    EXPECT_EQ(stopped, c.stillOn ? "false" : "true");
    EXPECT_EQ(setting.setting.enabled, c.stillOn);
    // With the port changed to 3128 the ownership check against 7890 fails, no stop reaches the
    // setting, and the listener never hears the 0.
    EXPECT_EQ(ports, c.ports);
  }
}

TEST(DesktopSystemProxyTest, AFreshRunLeavesAnUnreadableSettingAndReportsRefusals) {
  runtime::ManualClock clock;
  FakeSystemProxy setting;
  setting.setting = ProxySetting{true, "127.0.0.1", 7890, {}};
  setting.unreadable = true;
  DesktopSystemProxy backend(setting, nullptr);
  state::SystemProxy proxy(backend);
  // Tells the proxy its port without a start, so this run has not set anything itself. That is the
  // difference from the "unreadable, set by this run" case, where the stop does switch off.
  proxy.setMixedPort(7890);
  std::string answer;
  keep(proxy.stop(), &answer);
  EXPECT_EQ(answer, "false");
  // One read and no attempt to disable.
  EXPECT_EQ(setting.calls, (std::vector<std::string>{"read"}));

  setting.fail_with = "dconf is read-only";
  keep(proxy.start(7890, {}), &answer);
  EXPECT_EQ(answer, "failed: dconf is read-only");
}

}  // namespace
}  // namespace nerovik::desktop
