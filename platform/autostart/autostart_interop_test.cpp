// An autostart entry for an awkward path passes desktop-file-validate and reads back as on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/autostart/autostart.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace platform::autostart {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

TEST(AutostartValidateTest, AwkwardPathPassesDesktopFileValidate) {
  if (FindProgram("desktop-file-validate").empty())
    GTEST_SKIP() << "desktop-file-validate is not installed";
  TempDir dir("nv-autostart");
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  const std::string executable = dir.Path() + "/My \"Proxy\" $HOME 100%/Nerovik";
  auto launch = MakeAutoLaunch("Nerovik", executable);
  ASSERT_TRUE(launch->Enable());
  EXPECT_TRUE(launch->IsEnabled());

  const std::string entry = dir.Path() + "/autostart/Nerovik.desktop";
  const std::string report = Shell("desktop-file-validate '" + entry + "' 2>&1; echo \"exit $?\"");
  EXPECT_EQ(report, "exit 0\n") << dir.Read("autostart/Nerovik.desktop");

  // GLib reads the same program back: its key-file parser undoes the string escapes, its shell
  // parser the quoting (launchers expand "%%" before that).
  const std::string script =
      "import sys, gi; gi.require_version('GLib', '2.0'); from gi.repository import GLib; "
      "kf = GLib.KeyFile(); kf.load_from_file(sys.argv[1], 0); "
      "line = kf.get_string('Desktop Entry', 'Exec').replace('%%', '%'); "
      "sys.stdout.write(GLib.shell_parse_argv(line)[1][0])";
  EXPECT_EQ(Shell("/usr/bin/python3 -c \"" + script + "\" '" + entry + "'"), executable);
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace platform::autostart
