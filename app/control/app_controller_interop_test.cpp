// The app controller driving the real NerovikCore: a profile with a microsocks line and DIRECT
// is applied, the connection goes on, and curl through the core's mixed port reaches nginx by
// the chosen line; choosing the other line moves the traffic; the traffic shows in the state.
#include <gtest/gtest.h>

#include <signal.h>
#include <QCoreApplication>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "app/control/app_controller.h"
#include "app/control/core_recovery.h"
#include "app/control/core_settings_test_support.h"
#include "app/control/helper_authorization.h"
#include "app/control/profile_files.h"
#include "app/core/core_client.h"
#include "app/core/groups.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using runtime::Millis;

bool runUntil(const std::function<bool()>& done, int limitMs = 15'000) {
  return runtime::runUntil(done, limitMs);
}

QCoro::Task<> track(QCoro::Task<> task, std::shared_ptr<std::optional<std::string>> failure,
                    std::shared_ptr<bool> done) {
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    *failure = error.what();
  }
  *done = true;
}

// Runs `task` on Qt's event loop to its end; the failure text, if any.
std::optional<std::string> await(QCoro::Task<> task) {
  auto failure = std::make_shared<std::optional<std::string>>();
  auto done = std::make_shared<bool>(false);
  track(std::move(task), failure, done);
  if (!runUntil([&] { return *done; })) return "did not finish";
  return *failure;
}

class FixedProfileFiles : public ProfileFiles {
 public:
  explicit FixedProfileFiles(Json config) : config_(std::move(config)) {}
  bool exists(const records::Profile&) override { return true; }
  std::optional<qint64> modifiedTime(const records::Profile&) override { return 1; }
  QCoro::Task<Json> loadConfig(records::Profile) override {
    Json copy = config_;  // (QCoro moves from what co_return names)
    co_return copy;
  }
  QCoro::Task<> redownload(records::Profile) override { co_return; }
  QString providersDir(const std::string& id) override {
    return QStringLiteral("/nonexistent/providers/") + QString::fromStdString(id);
  }
  QCoro::Task<> clearFiles(std::string) override { co_return; }

 private:
  Json config_;
};

class NoHelper : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

QCoro::Task<> noRestart() {
  co_return;
}

// What curl fetched through the mixed port; empty when the request failed.
std::string fetchThrough(std::uint16_t mixedPort, const std::string& url) {
  return nerovik::testing::Shell(
      "curl -s --max-time 5 -x http://127.0.0.1:" + std::to_string(mixedPort) + " " + url);
}

TEST(AppControllerInterop, ProfileAppliedToTheRealCoreCarriesTrafficByTheChosenLine) {
  int argc = 1;
  char name[] = "interop";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-appctl-home");

  // nginx serves a page large enough to show in the traffic figures.
  nerovik::testing::TempDir site("nv-appctl-site");
  const std::string page(64 * 1024, 'n');
  site.Write("page.txt", page);
  nerovik::testing::NginxOptions siteOptions;
  siteOptions.root = site.Path();
  nerovik::testing::NginxServer nginx(siteOptions);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  const std::uint16_t socksPort = nerovik::testing::FreePort();
  nerovik::testing::PeerOptions socksOptions;
  socksOptions.log_file = home.File("microsocks.log");
  auto microsocks = std::make_unique<nerovik::testing::PeerProcess>(
      std::vector<std::string>{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)},
      socksOptions);
  ASSERT_TRUE(microsocks->WaitListening(socksPort));

  // The app-wide state: one profile, the user's settings with a free mixed port and a DNS that
  // never leaves loopback (it is off: the lines are addresses).
  state::AppGlobalState global;
  global.init(12);
  const std::uint16_t mixedPort = nerovik::testing::FreePort();
  records::Config config = testing::loopbackSettings(mixedPort);
  records::Profile profile;
  profile.id = "p1";
  profile.url = "https://sub.example/a";
  config.profiles = {profile};
  config.currentProfileId = "p1";
  global.setConfig(std::make_shared<const records::Config>(config));
  state::AppProviders providers(global);

  FixedProfileFiles files(Json{
      {"proxies", Json::array({Json{{"name", "socks-line"},
                                    {"type", "socks5"},
                                    {"server", "127.0.0.1"},
                                    {"port", socksPort}}})},
      {"proxy-groups",
       Json::array(
           {Json{{"name", "Proxy"}, {"type", "select"}, {"proxies", {"socks-line", "DIRECT"}}}})},
      {"rules", Json::array({"MATCH,Proxy"})},
  });
  NoHelper helper;
  core::CoreClient::Options options;
  options.coreExecutable = NEROVIK_CORE_PATH;
  core::CoreClient client(std::move(options));
  core::CoreApi api(client);
  AppController controller(AppController::Parts{api, global, providers, files, helper, noRestart,
                                                nullptr, QString::fromStdString(home.Path())});

  // Connected: initialised, configured, read back, listeners open.
  ASSERT_EQ(await(controller.initCore()), std::nullopt);
  ASSERT_EQ(controller.appliedProfileStamp(), 1);
  auto main = core::mainGroup(providers.groups.value());
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name, "Proxy");
  EXPECT_EQ(main->now, "socks-line");
  ASSERT_EQ(await(controller.updateRunningState(true)), std::nullopt);
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));

  // By the socks line: microsocks carries the request.
  EXPECT_EQ(fetchThrough(mixedPort, nginx.Url("/page.txt")), page);
  EXPECT_NE(home.Read("microsocks.log").find(std::to_string(nginx.Port())), std::string::npos)
      << home.Read("microsocks.log");

  // The traffic shows on the next status pass (a tick while the first pass still waits for the
  // core is dropped, so the tick comes after it).
  ASSERT_TRUE(runUntil([&] { return !global.updateRunning(); }));
  clock.advance(Millis(1'000));
  ASSERT_TRUE(runUntil([&] { return providers.totalTraffic.value().down.bytes >= 64 * 1024; }))
      << providers.totalTraffic.value().down.bytes;
  EXPECT_FALSE(providers.traffics.value().items().empty());

  // The user picks DIRECT; after the debounce the core routes there and the groups say so.
  auto choose = [&](const std::string& line) {
    controller.selectProxy("Proxy", line);
    controller.scheduleChangeProxy("Proxy", line);
    clock.advance(Millis(600));
    return runUntil([&] {
      const auto group = core::mainGroup(providers.groups.value());
      return group && group->now == line;
    });
  };
  ASSERT_TRUE(choose("DIRECT"));
  EXPECT_EQ(*providers.currentProfile()->selectedMap.Find("Proxy"), "DIRECT");
  microsocks.reset();  // DIRECT needs no socks server
  EXPECT_EQ(fetchThrough(mixedPort, nginx.Url("/page.txt")), page);

  // Back on the socks line, whose server is gone: the request fails.
  ASSERT_TRUE(choose("socks-line"));
  EXPECT_EQ(fetchThrough(mixedPort, nginx.Url("/page.txt")), "");

  ASSERT_EQ(await(controller.updateRunningState(false)), std::nullopt);
  EXPECT_FALSE(nerovik::testing::WaitTcpListening(mixedPort, std::chrono::milliseconds(300)));
  auto stopping = client.stop();
  runUntil([&] { return !client.isConnected(); });
  // Pending debounced runs and status passes end before the clock goes.
  for (int i = 0; i < 10; ++i) {
    clock.advance(Millis(30'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  runtime::settleWorkerJobs();
}

// The real core killed while connected: the crash policy restarts it after one second, the
// fresh core gets the profile again and the mixed port carries traffic again.
TEST(AppControllerInterop, AKilledRealCoreIsRestartedWithTheConnectionOn) {
  int argc = 1;
  char name[] = "interop";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-recovery-home");
  nerovik::testing::TempDir site("nv-recovery-site");
  site.Write("page.txt", "back again");
  nerovik::testing::NginxOptions siteOptions;
  siteOptions.root = site.Path();
  nerovik::testing::NginxServer nginx(siteOptions);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();

  state::AppGlobalState global;
  global.init(12);
  const std::uint16_t mixedPort = nerovik::testing::FreePort();
  records::Config config = testing::loopbackSettings(mixedPort);
  records::Profile profile;
  profile.id = "p1";
  config.profiles = {profile};
  config.currentProfileId = "p1";
  global.setConfig(std::make_shared<const records::Config>(config));
  state::AppProviders providers(global);

  FixedProfileFiles files(
      Json{{"proxies", Json::array()}, {"rules", Json::array({"MATCH,DIRECT"})}});
  NoHelper helper;
  core::CoreClient::Options options;
  options.coreExecutable = NEROVIK_CORE_PATH;
  core::CoreClient client(std::move(options));
  core::CoreApi api(client);
  AppController controller(AppController::Parts{api, global, providers, files, helper, noRestart,
                                                nullptr, QString::fromStdString(home.Path())});
  CoreRecovery recovery(CoreRecovery::Parts{client, controller, global, providers});

  ASSERT_EQ(await(controller.initCore()), std::nullopt);
  ASSERT_EQ(await(controller.updateRunningState(true)), std::nullopt);
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));
  ASSERT_EQ(fetchThrough(mixedPort, nginx.Url("/page.txt")), "back again");

  const qint64 first = client.childProcessId();
  ASSERT_GT(first, 0);
  ::kill(static_cast<pid_t>(first), SIGKILL);
  ASSERT_TRUE(runUntil([&] { return recovery.supervisor().isRecovering(); }));
  // The wait before the restart starts once the system proxy is off.
  ASSERT_TRUE(runUntil([&] { return clock.hasTimerDueIn(Millis(1'000)); }));
  EXPECT_FALSE(providers.runTime.value().has_value());  // shown as down meanwhile
  clock.advance(Millis(1'000));
  ASSERT_TRUE(runUntil([&] { return !recovery.supervisor().isRecovering(); }));
  EXPECT_NE(client.childProcessId(), first);
  EXPECT_TRUE(global.startTime().has_value());
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));
  EXPECT_EQ(fetchThrough(mixedPort, nginx.Url("/page.txt")), "back again");
  EXPECT_EQ(recovery.supervisor().consecutiveLosses(), 1);

  ASSERT_EQ(await(controller.updateRunningState(false)), std::nullopt);
  controller.beginExit();
  auto stopping = client.stop();
  runUntil([&] { return !client.isConnected(); });
  for (int i = 0; i < 10; ++i) {
    clock.advance(Millis(30'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  runtime::settleWorkerJobs();
}

}  // namespace
}  // namespace nerovik::control
