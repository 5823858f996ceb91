// The GNOME and KDE backends read back by the desktop's own tools: `gsettings` and GLib's proxy
// resolver under the keyfile backend, `kreadconfig5` for kioslaverc. Each runs in a private
// XDG_CONFIG_HOME, so the machine's own settings are never touched.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/systemproxy/system_proxy.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace platform::systemproxy {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

constexpr std::uint16_t kMixedPort = 17890;

std::string TrimmedShell(const std::string& command) {
  std::string out = Shell(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

class GnomeProxyTest : public ::testing::Test {
 protected:
  // GSettings picks its backend once per process: the whole suite shares one private config.
  static void SetUpTestSuite() {
    config_ = new TempDir("nv-gsettings");
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", config_->Path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete config_;
    config_ = nullptr;
  }

  void SetUp() override {
    if (FindProgram("gsettings").empty()) GTEST_SKIP() << "gsettings is not installed";
    proxy_ = MakeGnomeSystemProxy();
    if (!proxy_) GTEST_SKIP() << "the org.gnome.system.proxy schema is not installed";
  }

  static std::string Gsettings(const std::string& schema, const std::string& key) {
    return TrimmedShell("gsettings get " + schema + " " + key);
  }

  // What GLib's own proxy resolver (glib-networking's GNOME module) answers for `url`.
  static std::string Resolve(const std::string& url) {
    const std::string script =
        "import sys, gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio; "
        "print(' '.join(Gio.ProxyResolver.get_default().lookup(sys.argv[1], None)))";
    return TrimmedShell(
        "XDG_CURRENT_DESKTOP=GNOME GIO_USE_PROXY_RESOLVER=gnome /usr/bin/python3 -c \"" + script +
        "\" '" + url + "' 2>&1");
  }

  // A change another process made reaches this process's keyfile backend through a file monitor,
  // which needs GLib's main context to run.
  std::optional<ProxySetting> ReadAfterOutsideChange(std::uint16_t expected_port) {
    std::optional<ProxySetting> read;
    for (int i = 0; i < 300; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      read = proxy_->Read();
      if (read && read->port == expected_port) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read;
  }

  static TempDir* config_;
  std::unique_ptr<SystemProxy> proxy_;
};

TempDir* GnomeProxyTest::config_ = nullptr;

TEST_F(GnomeProxyTest, OnIsSeenByGsettingsAndGlibsResolverAndOffSetsNone) {
  ASSERT_EQ(proxy_->Enable(kMixedPort, {"bypass.example", "*.lan"}), std::nullopt);
  EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'manual'");
  EXPECT_EQ(Gsettings("org.gnome.system.proxy.http", "port"), std::to_string(kMixedPort));
  EXPECT_EQ(Gsettings("org.gnome.system.proxy.https", "host"), "'127.0.0.1'");
  EXPECT_EQ(Resolve("http://outside.example/"), "http://127.0.0.1:" + std::to_string(kMixedPort));
  EXPECT_EQ(Resolve("https://outside.example/"), "http://127.0.0.1:" + std::to_string(kMixedPort));
  EXPECT_EQ(Resolve("http://bypass.example/"), "direct://");
  EXPECT_EQ(Resolve("http://printer.lan/"), "direct://");

  const auto read = proxy_->Read();
  ASSERT_TRUE(read);
  EXPECT_TRUE(IsOwnProxy(*read, kMixedPort));
  EXPECT_EQ(read->bypass, (std::vector<std::string>{"bypass.example", "*.lan"}));

  ASSERT_EQ(proxy_->Disable(), std::nullopt);
  EXPECT_EQ(Gsettings("org.gnome.system.proxy", "mode"), "'none'");
  EXPECT_EQ(Resolve("http://outside.example/"), "direct://");
  EXPECT_FALSE(IsOwnProxy(*proxy_->Read(), kMixedPort));
}

TEST_F(GnomeProxyTest, AProxyAnotherProgramSetIsNotOurs) {
  ASSERT_EQ(proxy_->Enable(kMixedPort, {}), std::nullopt);
  Shell("gsettings set org.gnome.system.proxy.http port 3128");
  const auto read = ReadAfterOutsideChange(3128);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->port, 3128);
  EXPECT_FALSE(IsOwnProxy(*read, kMixedPort));

  Shell("gsettings set org.gnome.system.proxy.http port " + std::to_string(kMixedPort) +
        " && gsettings set org.gnome.system.proxy.http host proxy.corp.example");
  for (int i = 0; i < 300 && proxy_->Read()->host != "proxy.corp.example"; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(IsOwnProxy(*proxy_->Read(), kMixedPort));
}

class KdeProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("kreadconfig5").empty()) GTEST_SKIP() << "kreadconfig5 is not installed";
  }
  std::string Kread(const std::string& key) {
    return TrimmedShell("kreadconfig5 --file '" + dir_.File("kioslaverc") +
                        "' --group 'Proxy Settings' --key " + key);
  }
  TempDir dir_{"nv-kde"};
};

TEST_F(KdeProxyTest, OnAndOffAreSeenByKreadconfigAndOtherGroupsStay) {
  dir_.Write("kioslaverc",
             "[Cookie Policy]\nCookieGlobalAdvice=Accept\n\n[Proxy Settings]\n"
             "ProxyType=0\nAuthMode=0\n");
  auto proxy = MakeKdeSystemProxy(std::filesystem::path(dir_.File("kioslaverc")));
  ASSERT_EQ(proxy->Enable(kMixedPort, {"localhost", "*.lan"}), std::nullopt);
  EXPECT_EQ(Kread("ProxyType"), "1");
  EXPECT_EQ(Kread("httpProxy"), "http://127.0.0.1 " + std::to_string(kMixedPort));
  EXPECT_EQ(Kread("httpsProxy"), "http://127.0.0.1 " + std::to_string(kMixedPort));
  EXPECT_EQ(Kread("NoProxyFor"), "localhost,*.lan");
  EXPECT_EQ(Kread("AuthMode"), "0");
  EXPECT_EQ(TrimmedShell("kreadconfig5 --file '" + dir_.File("kioslaverc") +
                         "' --group 'Cookie Policy' --key CookieGlobalAdvice"),
            "Accept");
  EXPECT_TRUE(IsOwnProxy(*proxy->Read(), kMixedPort));

  ASSERT_EQ(proxy->Disable(), std::nullopt);
  EXPECT_EQ(Kread("ProxyType"), "0");
  EXPECT_FALSE(IsOwnProxy(*proxy->Read(), kMixedPort));
  // Only the file itself is left behind: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(KdeProxyTest, ALinkedFileStaysALinkAndItsTargetIsEdited) {
  std::filesystem::create_directories(dir_.File("dotfiles/kde"));
  dir_.Write("dotfiles/kde/kioslaverc", "[Cookie Policy]\nCookieGlobalAdvice=Accept\n");
  std::filesystem::create_symlink("dotfiles/kde/kioslaverc", dir_.File("kioslaverc"));
  auto proxy = MakeKdeSystemProxy(std::filesystem::path(dir_.File("kioslaverc")));
  ASSERT_EQ(proxy->Enable(kMixedPort, {}), std::nullopt);
  ASSERT_EQ(proxy->Disable(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("kioslaverc")));
  EXPECT_EQ(Kread("ProxyType"), "0");
  EXPECT_EQ(Kread("httpProxy"), "http://127.0.0.1 " + std::to_string(kMixedPort));
  EXPECT_NE(dir_.Read("dotfiles/kde/kioslaverc").find("CookieGlobalAdvice=Accept"),
            std::string::npos);
}

TEST_F(KdeProxyTest, RunningKioProgramsAreToldToReadTheFileAgain) {
  if (FindProgram("dbus-daemon").empty() || FindProgram("dbus-monitor").empty())
    GTEST_SKIP() << "dbus-daemon or dbus-monitor is not installed";
  const std::string socket = dir_.File("bus");
  nerovik::testing::PeerProcess bus(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
  for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string address = "unix:path=" + socket;
  nerovik::testing::PeerProcess monitor(
      {"dbus-monitor", "--address", address, "type='signal',interface='org.kde.KIO.Scheduler'"},
      {.log_file = dir_.File("monitor.log"), .env = {}});
  // The monitor is ready once it has printed its own connection's greeting.
  for (int i = 0; i < 300 && dir_.Read("monitor.log").find("NameAcquired") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  auto proxy = MakeKdeSystemProxy(std::filesystem::path(dir_.File("kioslaverc")));
  ASSERT_EQ(proxy->Enable(kMixedPort, {}), std::nullopt);
  std::string log;
  for (int i = 0; i < 300 && log.find("reparseSlaveConfiguration") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = dir_.Read("monitor.log");
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_NE(log.find("path=/KIO/Scheduler; interface=org.kde.KIO.Scheduler; "
                     "member=reparseSlaveConfiguration"),
            std::string::npos)
      << log;
}

TEST_F(KdeProxyTest, AProxyChangedInTheFileIsNotOurs) {
  auto proxy = MakeKdeSystemProxy(std::filesystem::path(dir_.File("kioslaverc")));
  ASSERT_EQ(proxy->Enable(kMixedPort, {}), std::nullopt);
  Shell("kwriteconfig5 --file '" + dir_.File("kioslaverc") +
        "' --group 'Proxy Settings' --key httpProxy 'http://proxy.corp.example 3128'");
  if (FindProgram("kwriteconfig5").empty())
    dir_.Write("kioslaverc",
               "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.corp.example 3128\n");
  const auto read = proxy->Read();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->host, "proxy.corp.example");
  EXPECT_FALSE(IsOwnProxy(*read, kMixedPort));
}

TEST_F(KdeProxyTest, AKdeSessionGetsTheKdeSetting) {
  const char* saved_config = getenv("XDG_CONFIG_HOME");
  const std::string restore = saved_config != nullptr ? saved_config : "";
  setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
  setenv("XDG_CURRENT_DESKTOP", "X-Generic:KDE", 1);
  auto proxy = MakeDesktopSystemProxy();
  unsetenv("XDG_CURRENT_DESKTOP");
  ASSERT_NE(proxy, nullptr);
  ASSERT_EQ(proxy->Enable(kMixedPort, {}), std::nullopt);
  EXPECT_EQ(Kread("ProxyType"), "1");
  if (restore.empty()) {
    unsetenv("XDG_CONFIG_HOME");
  } else {
    setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
  }
}

TEST(FileProxyTest, KeepsTheSettingInItsFile) {
  TempDir dir("nv-proxyfile");
  auto proxy = MakeFileSystemProxy(dir.File("proxy"));
  EXPECT_FALSE(proxy->Read()->enabled);
  ASSERT_EQ(proxy->Enable(kMixedPort, {"a", "b"}), std::nullopt);
  EXPECT_EQ(dir.Read("proxy"),
            "enabled=1\nhost=127.0.0.1\nport=" + std::to_string(kMixedPort) + "\nbypass=a,b\n");
  EXPECT_TRUE(IsOwnProxy(*MakeFileSystemProxy(dir.File("proxy"))->Read(), kMixedPort));
  ASSERT_EQ(proxy->Disable(), std::nullopt);
  EXPECT_FALSE(proxy->Read()->enabled);
  dir.Write("proxy", "port=nonsense\n");
  EXPECT_EQ(proxy->Read(), std::nullopt);
}

}  // namespace
}  // namespace platform::systemproxy
