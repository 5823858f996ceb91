/*
 * Runs `applyAutostart` on a fake entry through a table of starting states, checking both the
 * answer and the calls that the fake recorded.
 */
#include "app/desktop/autostart_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/autostart/fake_auto_launch.h"

namespace nerovik::desktop {
namespace {

TEST(AutostartSettingTest, WritesOnlyWhatDiffersAndReportsRefusals) {
  struct Case {
    const char* title;
    bool enabled;
    bool refuse;
    bool wanted;
    bool answer;
    std::vector<std::string> calls;
  };
  // The "already off" row would refuse a write and still expects true with no calls: a refusal
  // counts only when something has to be written.
  const std::vector<Case> cases = {
      {"already on", true, false, true, true, {}},
      {"already off", false, true, false, true, {}},
      {"switched on", false, false, true, true, {"enable"}},
      {"switched off", true, false, false, true, {"disable"}},
      {"the desktop refuses", false, true, true, false, {"enable"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ::platform::autostart::FakeAutoLaunch entry;
    entry.enabled = c.enabled;
    entry.refuse = c.refuse;
    EXPECT_EQ(applyAutostart(entry, c.wanted), c.answer);
    EXPECT_EQ(entry.calls, c.calls);
  }
}

}  // namespace
}  // namespace nerovik::desktop
