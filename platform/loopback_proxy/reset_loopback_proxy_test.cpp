// The session end's reset on the desktop's own setting: KDE's kioslaverc and GNOME's GSettings
// (keyfile backend), both in a private XDG_CONFIG_HOME, chosen as the running desktop would be.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "platform/loopback_proxy/loopback_proxy.h"
#include "platform/systemproxy/system_proxy.h"
#include "support/temp_dir.h"

namespace platform::loopback_proxy {
namespace {

using nerovik::testing::TempDir;

constexpr std::uint16_t kMixedPort = 17890;

struct ResetCase {
  const char* title;
  std::string host;
  std::uint16_t port;
  bool on;
  std::uint16_t appPort;  // what the app pointed the setting at; 0: nothing in this run
  bool onAfter;
};

const ResetCase kCases[] = {
    {"still the core's", "127.0.0.1", kMixedPort, true, kMixedPort, false},
    {"the core's, written as localhost", "LocalHost", kMixedPort, true, kMixedPort, false},
    {"another program's on this machine", "127.0.0.1", 3128, true, kMixedPort, true},
    {"another host at the same port", "proxy.example", kMixedPort, true, kMixedPort, true},
    {"the app never set it", "127.0.0.1", kMixedPort, true, 0, true},
    {"already off", "127.0.0.1", kMixedPort, false, kMixedPort, false},
};

// Each desktop's setting in its own config directory, for the test's life.
class ResetLoopbackProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config_ = new TempDir("nv-reset-proxy");
    // GSettings picks its backend once per process.
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", config_->Path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("XDG_CURRENT_DESKTOP");
    unsetenv("XDG_CONFIG_HOME");
    delete config_;
    config_ = nullptr;
  }

  // Puts the desktop's setting into the state of `c`, as another program or the app left it.
  static void Arrange(systemproxy::SystemProxy& setting, const ResetCase& c) {
    ASSERT_EQ(setting.Enable(c.port, {}), std::nullopt);
    if (c.host != systemproxy::kLoopbackHost) ChangeHost(c.host);
    if (!c.on) {
      ASSERT_EQ(setting.Disable(), std::nullopt);
    }
  }

  static void ChangeHost(const std::string& host);
  static void RunCases(systemproxy::SystemProxy& setting) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.title);
      Arrange(setting, c);
      ResetLoopbackProxy(c.appPort);
      const auto after = setting.Read();
      ASSERT_TRUE(after);
      EXPECT_EQ(after->enabled, c.onAfter);
      EXPECT_EQ(after->port, c.port);  // only switched off, never rewritten
    }
  }

  static TempDir* config_;
  static std::string desktop_;
};
TempDir* ResetLoopbackProxyTest::config_ = nullptr;
std::string ResetLoopbackProxyTest::desktop_;

void ResetLoopbackProxyTest::ChangeHost(const std::string& host) {
  if (desktop_ == "KDE") {
    const std::string file = config_->File("kioslaverc");
    std::string content = config_->Read("kioslaverc");
    const std::string from = "http://127.0.0.1 ";
    for (auto at = content.find(from); at != std::string::npos; at = content.find(from))
      content.replace(at, from.size(), "http://" + host + " ");
    config_->Write("kioslaverc", content);
  } else {
    // In this process: another one's change reaches the keyfile backend only through GLib's
    // main loop.
    GSettings* http = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(http, "host", host.c_str());
    g_settings_sync();
    g_object_unref(http);
  }
}

TEST_F(ResetLoopbackProxyTest, AKdeSessionsEndTurnsOffOnlyTheCoresProxy) {
  desktop_ = "KDE";
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  auto setting = systemproxy::MakeDesktopSystemProxy();
  ASSERT_NE(setting, nullptr);
  RunCases(*setting);
}

TEST_F(ResetLoopbackProxyTest, AGnomeSessionsEndTurnsOffOnlyTheCoresProxy) {
  desktop_ = "GNOME";
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  auto setting = systemproxy::MakeDesktopSystemProxy();
  if (!setting) GTEST_SKIP() << "the org.gnome.system.proxy schema is not installed";
  RunCases(*setting);
}

}  // namespace
}  // namespace platform::loopback_proxy
