// The connection's system proxy through the whole app chain (connection state -> proxy state ->
// serial requests -> the desktop's setting) and back at exit, read by the desktop's own tools:
// for GNOME `gsettings` and GLib's proxy resolver, under the keyfile backend in a private
// XDG_CONFIG_HOME; for KDE `kreadconfig5` on a private kioslaverc, changed meanwhile with
// `kwriteconfig5`.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop/desktop_system_proxy.h"
#include "app/desktop/exit_sequence.h"
#include "app/runtime/manual_clock.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/state/proxy_state.h"
#include "platform/systemproxy/system_proxy.h"
#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace nerovik::desktop {
namespace {

using nerovik::testing::FindProgram;
using nerovik::testing::Shell;
using nerovik::testing::TempDir;

// Strips newlines and spaces from the end only, so a tool's "'none'\n" compares equal to "'none'".
std::string trimmedShell(const std::string& command) {
  std::string out = Shell(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

// `key` is glued to the schema name: " mode" reads a key of the schema itself, while ".http port"
// reads one of its child schema.
std::string gsettings(const std::string& key) {
  return trimmedShell("gsettings get org.gnome.system.proxy" + key);
}

// Asks GLib's resolver in a fresh process, so the answer comes from the stored setting and not
// from this process's memory. The two variables force the GNOME resolver whatever desktop the test
// runs on, and stderr is merged in so that a failing script shows up in the comparison.
std::string resolve(const std::string& url) {
  const std::string script =
      "import sys, gi; gi.require_version('Gio', '2.0'); from gi.repository import Gio; "
      "print(' '.join(Gio.ProxyResolver.get_default().lookup(sys.argv[1], None)))";
  return trimmedShell(
      "XDG_CURRENT_DESKTOP=GNOME GIO_USE_PROXY_RESOLVER=gnome /usr/bin/python3 -c \"" + script +
      "\" '" + url + "' 2>&1");
}

// The app from its state to the desktop's setting, with its exit sequence.
class ConnectedApp {
 public:
  // The backend gets no port listener, which it checks for before each call. The bypass list is in
  // the network setting before the follower exists, so the first start already carries it.
  explicit ConnectedApp(::platform::systemproxy::SystemProxy& setting)
      : backend_(setting, nullptr), proxy_(backend_) {
    global_.init(10);
    global_.setConfig(std::make_shared<const records::Config>());
    providers_ = std::make_unique<state::AppProviders>(global_);
    auto network = providers_->networkSetting.value();
    network.systemProxy = true;
    network.bypassDomain = {"bypass.example", "*.lan"};
    providers_->networkSetting.set(network);
    proxyState_ = state::makeProxyStateProvider(*providers_);
    // From here on the follower turns changes of the proxy state into requests on `proxy_`; the
    // tests never call start or stop themselves.
    follower_ = std::make_unique<state::SystemProxyFollower>(*proxyState_, proxy_);
  }

  std::int64_t mixedPort() const { return providers_->patchDraylConfig.value().mixedPort; }
  // The optional having a value is what counts as connected; the 0 in it is enough.
  void connect() { providers_->runTime.set(std::optional<std::int64_t>(0)); }

  // The app's exit: "stopProxy" first; the other steps have nothing to do here.
  std::optional<int> exit() {
    // The sequence and its callbacks refer to locals of this method, so the run has to end before
    // the return. The loop gives it up to 50 x 100 ms = 5 s of manual time, more than the 3 s
    // clean-up limit. If the end is never reached, the result is an empty optional and the
    // caller's comparison with 0 fails.
    bool exiting = false;
    std::optional<int> code;
    state::ExitActions actions;
    actions.systemProxy = &proxy_;
    ExitSequence sequence(ExitSequence::Parts{
        [&exiting] { return !std::exchange(exiting, true); }, actions,
        [this](const std::string& line) { log.push_back(line); }, [&code](int c) { code = c; }});
    sequence.run();
    for (int i = 0; i < 50 && !code; ++i)
      clock_.advance(runtime::Millis(100));
    return code;
  }

  // Lines from the exit sequence: a failed step or the clean-up cut. Empty after an undisturbed
  // exit.
  std::vector<std::string> log;

 private:
  // The order of these members matters: each is built from ones above it, and destruction runs
  // backwards, so the follower goes before the proxy state and the proxy it was given, and the
  // clock goes last.
  runtime::ManualClock clock_;
  state::AppGlobalState global_;
  std::unique_ptr<state::AppProviders> providers_;
  DesktopSystemProxy backend_;
  state::SystemProxy proxy_;
  std::unique_ptr<state::Computed<state::ProxyState>> proxyState_;
  std::unique_ptr<state::SystemProxyFollower> follower_;
};

class GnomeSystemProxyChainTest : public ::testing::Test {
 protected:
  // Has to run before GSettings is first used in this process, because GLib picks its backend and
  // config directory once and keeps them. The variables also reach the `gsettings` and Python
  // child processes, so both sides work on the same private keyfile and not on the user's desktop.
  static void SetUpTestSuite() {
    config_ = new TempDir("nv-app-gsettings");
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", config_->Path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete config_;
    config_ = nullptr;
  }
  void SetUp() override {
    if (FindProgram("gsettings").empty()) GTEST_SKIP() << "gsettings is not installed";
    setting_ = ::platform::systemproxy::MakeGnomeSystemProxy();
    if (!setting_) GTEST_SKIP() << "the org.gnome.system.proxy schema is not installed";
    // The keyfile is shared by the tests of this suite, so each starts from a known mode.
    Shell("gsettings set org.gnome.system.proxy mode none");
  }

  // A change `gsettings` made in another process reaches this one through a file monitor.
  void waitForOutsidePort(std::uint16_t port) {
    // Waits at most about 300 x 10 ms = 3 s and then returns without failing; the expectations
    // after the call show whether the change arrived.
    for (int i = 0; i < 300; ++i) {
      // File monitor events are delivered through the main context, which nothing else runs here.
      // FALSE keeps the call from blocking, and the loop drains what is pending before the next
      // read.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      const auto read = setting_->Read();
      if (read && read->port == port) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  static TempDir* config_;
  std::unique_ptr<::platform::systemproxy::SystemProxy> setting_;
};
TempDir* GnomeSystemProxyChainTest::config_ = nullptr;

TEST_F(GnomeSystemProxyChainTest, ConnectedSetsTheMixedPortAndExitTurnsItOff) {
  ConnectedApp app(*setting_);
  EXPECT_EQ(gsettings(" mode"), "'none'");  // the start-up's stop found nothing of ours
  app.connect();
  // Taken from the app's own configuration, so the test holds whatever the default port is.
  const std::string port = std::to_string(app.mixedPort());
  EXPECT_EQ(gsettings(" mode"), "'manual'");
  EXPECT_EQ(gsettings(".http port"), port);
  EXPECT_EQ(resolve("http://outside.example/"), "http://127.0.0.1:" + port);
  // The host is in the bypass list, so the resolver skips the proxy that the line above got.
  EXPECT_EQ(resolve("http://bypass.example/"), "direct://");

  EXPECT_EQ(app.exit(), std::optional<int>(0));
  EXPECT_EQ(gsettings(" mode"), "'none'");
  EXPECT_EQ(resolve("http://outside.example/"), "direct://");
  EXPECT_TRUE(app.log.empty());
}

TEST_F(GnomeSystemProxyChainTest, AProxyChangedMeanwhileIsLeftAlone) {
  struct Case {
    const char* title;
    std::string command;
    // 0 means that the command leaves the port at the app's mixed port.
    std::uint16_t port;
    // With the single quotes `gsettings` prints around strings.
    std::string host;
  };
  const std::vector<Case> cases = {
      {"another port", "gsettings set org.gnome.system.proxy.http port 3128", 3128, "'127.0.0.1'"},
      {"another host", "gsettings set org.gnome.system.proxy.http host 'proxy.example'", 0,
       "'proxy.example'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ConnectedApp app(*setting_);
    app.connect();
    const std::uint16_t port = c.port != 0 ? c.port : static_cast<std::uint16_t>(app.mixedPort());
    Shell(c.command);
    waitForOutsidePort(port);
    if (c.port == 0) {
      // Same port: wait until the host change has arrived instead.
      for (int i = 0; i < 300; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const auto read = setting_->Read();
        if (read && read->host == "proxy.example") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Leaving a foreign setting alone is no failure: the exit still ends with code 0.
    EXPECT_EQ(app.exit(), std::optional<int>(0));
    EXPECT_EQ(gsettings(" mode"), "'manual'");
    EXPECT_EQ(gsettings(".http port"), std::to_string(port));
    EXPECT_EQ(gsettings(".http host"), c.host);
    // Removes the foreign proxy so that the next case doesn't start from it.
    Shell("gsettings set org.gnome.system.proxy mode none");
    Shell("gsettings set org.gnome.system.proxy.http host '127.0.0.1'");
  }
}

// Each test has its own kioslaverc in its own directory, so unlike the GNOME suite nothing is
// shared and no environment is needed.
class KdeSystemProxyChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FindProgram("kreadconfig5").empty() || FindProgram("kwriteconfig5").empty())
      GTEST_SKIP() << "kreadconfig5 or kwriteconfig5 is not installed";
    setting_ =
        ::platform::systemproxy::MakeKdeSystemProxy(std::filesystem::path(dir_.File("kioslaverc")));
  }
  // A key that is not in the file reads as an empty string.
  std::string kread(const std::string& key) {
    return trimmedShell("kreadconfig5 --file '" + dir_.File("kioslaverc") +
                        "' --group 'Proxy Settings' --key " + key);
  }
  void kwrite(const std::string& key, const std::string& value) {
    Shell("kwriteconfig5 --file '" + dir_.File("kioslaverc") + "' --group 'Proxy Settings' --key " +
          key + " '" + value + "'");
  }

  TempDir dir_{"nv-app-kde"};
  std::unique_ptr<::platform::systemproxy::SystemProxy> setting_;
};

TEST_F(KdeSystemProxyChainTest, ConnectedSetsTheMixedPortAndExitTurnsItOff) {
  ConnectedApp app(*setting_);
  EXPECT_EQ(kread("ProxyType"), "");  // the start-up's stop found nothing of ours
  app.connect();
  const std::string proxy = "http://127.0.0.1 " + std::to_string(app.mixedPort());
  // In kioslaverc 1 is a manually set proxy and 0 is none.
  EXPECT_EQ(kread("ProxyType"), "1");
  EXPECT_EQ(kread("httpProxy"), proxy);
  EXPECT_EQ(kread("httpsProxy"), proxy);
  EXPECT_EQ(kread("NoProxyFor"), "bypass.example,*.lan");

  EXPECT_EQ(app.exit(), std::optional<int>(0));
  EXPECT_EQ(kread("ProxyType"), "0");
  EXPECT_TRUE(app.log.empty());
}

TEST_F(KdeSystemProxyChainTest, AProxyChangedMeanwhileIsLeftAlone) {
  struct Case {
    const char* title;
    std::string changedProxy;
  };
  const std::vector<Case> cases = {
      {"another port", "http://127.0.0.1 3128"},
      {"another host", "http://proxy.example PORT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ConnectedApp app(*setting_);
    app.connect();
    std::string changed = c.changedProxy;
    if (const auto at = changed.find("PORT"); at != std::string::npos)
      changed.replace(at, 4, std::to_string(app.mixedPort()));
    // Only the http entry changes; the https entry still names the app's proxy, and yet the
    // setting no longer counts as the app's. No wait is needed as with GNOME: the stop has to see
    // the file's new content at once.
    kwrite("httpProxy", changed);
    EXPECT_EQ(app.exit(), std::optional<int>(0));
    EXPECT_EQ(kread("ProxyType"), "1");
    EXPECT_EQ(kread("httpProxy"), changed);
    // Both cases use the same file, so the proxy is off again before the next one connects.
    kwrite("ProxyType", "0");
  }
}

}  // namespace
}  // namespace nerovik::desktop
