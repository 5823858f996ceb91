// Exec quoting by the Desktop Entry rules, and when an autostart entry counts as on.
#include "platform/autostart/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace platform::autostart {
namespace {

using nerovik::testing::TempDir;

TEST(ExecQuotingTest, QuotesWhatNeedsItAndReadsBack) {
  struct Case {
    std::string arg;
    std::string written;
  };
  const Case cases[] = {
      {"/usr/bin/nerovik", "/usr/bin/nerovik"},
      {"/opt/100%/nerovik", "/opt/100%%/nerovik"},
      {"/opt/My App/nerovik", "\"/opt/My App/nerovik\""},
      {"/a/\"q\"/n", "\"/a/\\\\\"q\\\\\"/n\""},
      {"/a/$HOME/n", "\"/a/\\\\$HOME/n\""},
      {"/a/`id`/n", "\"/a/\\\\`id\\\\`/n\""},
      {"/a/back\\slash", "\"/a/back\\\\\\\\slash\""},
      {"/a/it's;x", "\"/a/it's;x\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const auto written = QuoteExecArgument(c.arg);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.written);
    const auto args = SplitExecValue(*written + " --flag");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (std::vector<std::string>{c.arg, "--flag"}));
  }
  EXPECT_FALSE(QuoteExecArgument("/a/new\nline"));
  EXPECT_FALSE(SplitExecValue("\"unterminated"));
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::filesystem::path EntryFile() const { return dir_.Path() + "/autostart/Nerovik.desktop"; }
  TempDir dir_{"nv-autostart"};
};

TEST_F(AutostartEntryTest, EnableDisableAndWhatTheDesktopSwitchedOff) {
  auto launch = MakeAutoLaunch("Nerovik", "/opt/Nerovik Apps/Nerovik");
  EXPECT_FALSE(launch->IsEnabled());
  ASSERT_TRUE(launch->Enable());
  EXPECT_TRUE(launch->IsEnabled());
  EXPECT_FALSE(MakeAutoLaunch("Nerovik", "/opt/other/Nerovik")->IsEnabled());

  struct Case {
    const char* name;
    std::string extra_lines;
    bool on;
  };
  const std::string exec = "Exec=\"/opt/Nerovik Apps/Nerovik\"\n";
  const Case cases[] = {
      {"plain", "", true},
      {"hidden", "Hidden=true\n", false},
      {"hidden false", "Hidden=false\n", true},
      {"switched off by GNOME", "X-GNOME-Autostart-enabled=false\n", false},
      {"switched off in another group only", "[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("autostart/Nerovik.desktop",
               "[Desktop Entry]\nType=Application\nName=Nerovik\n" + exec + c.extra_lines);
    EXPECT_EQ(launch->IsEnabled(), c.on);
  }
  dir_.Write("autostart/Nerovik.desktop", "[Desktop Entry]\nExec=/usr/bin/someone-else\n");
  EXPECT_FALSE(launch->IsEnabled());

  ASSERT_TRUE(launch->Disable());
  EXPECT_FALSE(std::filesystem::exists(EntryFile()));
  EXPECT_FALSE(launch->IsEnabled());
  EXPECT_TRUE(launch->Disable());  // nothing to remove is no failure
}

}  // namespace
}  // namespace platform::autostart
