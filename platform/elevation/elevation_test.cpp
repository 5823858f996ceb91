// pkexec and systemctl replaced by stand-in scripts on PATH that record the argument array they
// got: arguments arrive one by one, untouched by any shell, and the answers map as the real
// tools give them.
#include "platform/elevation/elevation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace platform::elevation {
namespace {

using nerovik::testing::TempDir;

class ElevationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each stand-in writes its arguments, NUL-separated, to $NV_RECORD and exits with $NV_EXIT;
    // systemctl prints $NV_SHOW first.
    WriteScript("pkexec",
                "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$NV_RECORD\"\nexit \"${NV_EXIT:-0}\"\n");
    WriteScript("systemctl",
                "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$NV_RECORD\"\nprintf '%b' \"$NV_SHOW\"\n"
                "exit \"${NV_EXIT:-0}\"\n");
    saved_path_ = getenv("PATH");
    setenv("PATH", (dir_.Path() + "/bin:" + saved_path_).c_str(), 1);
    setenv("NV_RECORD", dir_.File("record").c_str(), 1);
    unsetenv("NV_EXIT");
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("NV_RECORD");
    unsetenv("NV_EXIT");
    unsetenv("NV_SHOW");
  }

  void WriteScript(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_.Path() + "/bin");
    const std::string path = dir_.Path() + "/bin/" + name;
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }

  std::vector<std::string> Recorded() {
    const std::string raw = dir_.Read("record");
    std::vector<std::string> args;
    std::string current;
    for (char c : raw) {
      if (c == '\0') {
        args.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    return args;
  }

  TempDir dir_{"nv-elevation"};
  std::string saved_path_;
};

TEST_F(ElevationTest, ArgumentsReachPkexecOneByOne) {
  auto elevation = MakeSystemElevation();
  const std::vector<std::string> args{"--install", "a b", "\"q\" 'q'", "$(touch pwned); x", ""};
  const ElevatedRun run = elevation->Run("/opt/Nerovik/nerovik-helper", args, Wait::forExit);
  EXPECT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> expected{"/opt/Nerovik/nerovik-helper"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(Recorded(), expected);
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(ElevationTest, ExitCodesOfPkexec) {
  struct Case {
    const char* exit;
    bool started;
    std::optional<int> exit_code;
  };
  const Case cases[] = {{"0", true, 0}, {"3", true, 3}, {"126", false, {}}, {"127", false, {}}};
  auto elevation = MakeSystemElevation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    setenv("NV_EXIT", c.exit, 1);
    const ElevatedRun run = elevation->Run("/bin/true", {}, Wait::forExit);
    EXPECT_EQ(run.started, c.started);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.error.empty(), c.started);
  }
}

TEST_F(ElevationTest, StartWithoutWaitingAndNoPkexecAtAll) {
  auto elevation = MakeSystemElevation();
  const ElevatedRun started = elevation->Run("/opt/installer", {"--quiet"}, Wait::forStart);
  EXPECT_TRUE(started.started);
  EXPECT_EQ(started.exit_code, std::nullopt);
  for (int i = 0; i < 500 && Recorded().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"/opt/installer", "--quiet"}));

  setenv("PATH", (dir_.Path() + "/empty").c_str(), 1);
  const ElevatedRun missing = elevation->Run("/opt/installer", {}, Wait::forExit);
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error.find("pkexec"), std::string::npos) << missing.error;
}

TEST_F(ElevationTest, ServiceStateFromSystemctlShow) {
  struct Case {
    const char* show;
    const char* exit;
    ServiceState state;
  };
  const Case cases[] = {
      {"LoadState=not-found\\nActiveState=inactive\\n", "0", ServiceState::none},
      {"LoadState=loaded\\nActiveState=inactive\\n", "0", ServiceState::present},
      {"LoadState=loaded\\nActiveState=failed\\n", "0", ServiceState::present},
      {"ActiveState=active\\nLoadState=loaded\\n", "0", ServiceState::running},
      {"LoadState=loaded\\nActiveState=active\\n", "1", ServiceState::none},
      {"System has not been booted with systemd\\n", "1", ServiceState::none},
  };
  auto elevation = MakeSystemElevation();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.show);
    setenv("NV_SHOW", c.show, 1);
    setenv("NV_EXIT", c.exit, 1);
    EXPECT_EQ(elevation->QueryService("NerovikHelperService"), c.state);
  }
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"show", "NerovikHelperService.service",
                                                  "--property=LoadState,ActiveState"}));
  setenv("PATH", (dir_.Path() + "/empty").c_str(), 1);
  EXPECT_EQ(elevation->QueryService("NerovikHelperService"), ServiceState::none);
}

}  // namespace
}  // namespace platform::elevation
