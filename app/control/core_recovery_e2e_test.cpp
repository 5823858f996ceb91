// The crash policy with the app controller as its host, on the scripted stand-in for the core:
// the core is killed while the connection is on and comes back with its configuration, the
// connection, the system proxy and TUN as they were; a loss during the exit does nothing.
#include "app/control/core_recovery.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/control/app_controller.h"
#include "app/control/helper_authorization.h"
#include "app/control/profile_files.h"
#include "app/core/core_client.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/shell/app_log.h"
#include "app/state/proxy_state.h"
#include "app/state/system_proxy.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using runtime::ManualClock;
using runtime::Millis;

using runtime::runUntil;

QCoro::Task<> runDetached(QCoro::Task<> task, std::shared_ptr<bool> done) {
  try {
    co_await std::move(task);
  } catch (const std::exception&) {
  }
  *done = true;
}

bool finish(QCoro::Task<> task) {
  auto done = std::make_shared<bool>(false);
  runDetached(std::move(task), done);
  return runUntil([&] { return *done; });
}

class OneProfileFile : public ProfileFiles {
 public:
  bool exists(const records::Profile&) override { return true; }
  std::optional<qint64> modifiedTime(const records::Profile&) override { return 7; }
  QCoro::Task<Json> loadConfig(records::Profile) override {
    Json config = Json::parse(R"({"proxies": [], "rules": ["MATCH,DIRECT"]})");
    co_return config;
  }
  QCoro::Task<> redownload(records::Profile) override { co_return; }
  QString providersDir(const std::string& id) override {
    return QStringLiteral("/nonexistent/providers/") + QString::fromStdString(id);
  }
  QCoro::Task<> clearFiles(std::string) override { co_return; }
};

class ServingHelper : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::none;
  }
};

// The operating system's proxy setting as a list of what was asked of it.
class RecordingProxyBackend : public state::SystemProxyBackend {
 public:
  QCoro::Task<std::optional<bool>> startProxy(std::int64_t port,
                                              std::vector<std::string>) override {
    calls.push_back("start " + std::to_string(port));
    setPort = port;
    co_return true;
  }
  QCoro::Task<std::optional<bool>> stopProxy() override {
    calls.push_back("stop");
    setPort = 0;
    co_return true;
  }
  QCoro::Task<std::optional<bool>> ownProxySet(std::int64_t port) override {
    co_return setPort != 0 && setPort == port;
  }
  std::int64_t setPort = 0;
  std::vector<std::string> calls;
};

class CoreRecoveryE2E : public ::testing::Test {
 protected:
  CoreRecoveryE2E() : app_(argc_, argv_) {
    shell::AppLog::setEntrySink(
        [this](const records::Log& entry) { log_.push_back(entry.payload); });
    global_.init(10);
    records::Config config;
    records::Profile profile;
    profile.id = "p1";
    profile.selectedMap.Set("Proxy", "hk");
    config.profiles = {profile};
    config.currentProfileId = "p1";
    config.patchDraylConfig.tun.enable = true;
    config.networkProps.systemProxy = true;
    global_.setConfig(std::make_shared<const records::Config>(config));
    providers_ = std::make_unique<state::AppProviders>(global_);
    proxyState_ = state::makeProxyStateProvider(*providers_);
    follower_ = std::make_unique<state::SystemProxyFollower>(*proxyState_, systemProxy_);

    Json plan = {{"record", dir_.File("record.txt")}, {"data_record", dir_.File("data.txt")}};
    std::ofstream(dir_.File("script.json")) << plan.dump();
    qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir_.File("script.json").c_str());
    core::CoreClient::Options options;
    options.coreExecutable = QString::fromUtf8(FAKE_CORE_PATH);
    client_ = std::make_unique<core::CoreClient>(std::move(options));
    api_ = std::make_unique<core::CoreApi>(*client_);
    controller_ = std::make_unique<AppController>(AppController::Parts{
        *api_, global_, *providers_, files_, helper_, [this] { return recovery_->restartCore(); },
        nullptr, QStringLiteral("/home/u/.nv")});
    recovery_ = std::make_unique<CoreRecovery>(
        CoreRecovery::Parts{*client_, *controller_, global_, *providers_, &systemProxy_});
  }
  ~CoreRecoveryE2E() override {
    for (int i = 0; i < 20; ++i) {
      clock_.advance(Millis(30'000));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    runtime::settleWorkerJobs();
    recovery_.reset();
    controller_.reset();
    shell::AppLog::setEntrySink({});
    qunsetenv("NEROVIK_FAKE_CORE_SCRIPT");
  }

  // The requests all cores received, in order, each as "method<TAB>data".
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(dir_.Read("data.txt"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& line : requests())
      n += line.rfind(method + "\t", 0) == 0;
    return n;
  }
  Json lastData(const std::string& method) const {
    Json found;
    for (const auto& line : requests()) {
      if (line.rfind(method + "\t", 0) != 0) continue;
      found = Json::parse(line.substr(method.size() + 1));
      if (found.is_string()) found = Json::parse(found.get<std::string>());
    }
    return found;
  }
  bool logged(const std::string& text) const {
    for (const auto& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  void killCore() {
    const qint64 pid = client_->childProcessId();
    ASSERT_GT(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  // Lets Qt see the kill, then lets the policy's delay pass. The delay starts once the system
  // proxy is off, which under load can be some event-loop turns after the loss is seen.
  void afterLoss(Millis delay) {
    ASSERT_TRUE(runUntil([&] { return recovery_->supervisor().isRecovering(); }));
    ASSERT_TRUE(runUntil([&] { return clock_.hasTimerDueIn(delay); }));
    clock_.advance(delay);
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  ManualClock clock_;
  nerovik::testing::TempDir dir_{"nv-recovery"};
  std::vector<std::string> log_;
  state::AppGlobalState global_;
  std::unique_ptr<state::AppProviders> providers_;
  RecordingProxyBackend proxyBackend_;
  state::SystemProxy systemProxy_{proxyBackend_};
  std::unique_ptr<state::Computed<state::ProxyState>> proxyState_;
  std::unique_ptr<state::SystemProxyFollower> follower_;
  OneProfileFile files_;
  ServingHelper helper_;
  std::unique_ptr<core::CoreClient> client_;
  std::unique_ptr<core::CoreApi> api_;
  std::unique_ptr<AppController> controller_;
  std::unique_ptr<CoreRecovery> recovery_;
};

TEST_F(CoreRecoveryE2E, AKilledCoreComesBackWithTheConnectionOnAsItWas) {
  ASSERT_TRUE(runUntil([&] { return client_->isConnected(); }));
  ASSERT_TRUE(finish(controller_->initCore()));
  ASSERT_TRUE(finish(controller_->updateRunningState(true)));
  ASSERT_TRUE(runUntil([&] { return providers_->runTime.value().has_value(); }));
  ASSERT_TRUE(runUntil([&] { return systemProxy_.idle(); }));
  const std::vector<std::string> before = proxyBackend_.calls;
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back(), "start 7890");
  ASSERT_EQ(count("setupConfig"), 1);
  const int listenersOpened = count("startListener");

  killCore();
  afterLoss(Millis(1'000));
  EXPECT_TRUE(logged("core lost (connected: true)"));
  // The fresh core is initialised, gets the profile with TUN as it was, and opens its listeners.
  ASSERT_TRUE(runUntil([&] {
    return !recovery_->supervisor().isRecovering() && count("startListener") > listenersOpened;
  }));
  EXPECT_EQ(count("initDrayl"), 2);
  EXPECT_EQ(count("setupConfig"), 2);
  const Json setup = lastData("setupConfig");
  EXPECT_EQ(setup["config"]["tun"]["enable"], true);
  EXPECT_EQ(setup["selected-map"], (Json{{"Proxy", "hk"}}));
  EXPECT_TRUE(global_.startTime().has_value());
  EXPECT_TRUE(global_.updateTimerActive());
  // The system proxy was turned off at the loss and is on again with the connection.
  ASSERT_TRUE(runUntil([&] { return providers_->runTime.value().has_value(); }));
  ASSERT_TRUE(runUntil([&] { return systemProxy_.idle(); }));
  std::vector<std::string> expected = before;
  expected.push_back("stop");
  expected.push_back("start 7890");
  EXPECT_EQ(proxyBackend_.calls, expected);
}

TEST_F(CoreRecoveryE2E, AConnectionThatWasOffStaysOffAndALossDuringTheExitDoesNothing) {
  ASSERT_TRUE(runUntil([&] { return client_->isConnected(); }));
  ASSERT_TRUE(finish(controller_->initCore()));

  killCore();
  afterLoss(Millis(1'000));
  ASSERT_TRUE(runUntil([&] { return !recovery_->supervisor().isRecovering(); }));
  EXPECT_TRUE(logged("core lost (connected: false)"));
  EXPECT_EQ(count("setupConfig"), 2);
  EXPECT_EQ(count("startListener"), 0);
  EXPECT_FALSE(global_.startTime().has_value());

  ASSERT_TRUE(controller_->beginExit());
  EXPECT_FALSE(controller_->beginExit());  // the exit runs once
  const int initialised = count("getIsInit");
  killCore();
  ASSERT_TRUE(runUntil([&] { return !client_->isConnected(); }));
  for (int i = 0; i < 5; ++i) {
    clock_.advance(Millis(5'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_FALSE(recovery_->supervisor().isRecovering());
  EXPECT_EQ(client_->childProcessId(), 0);
  EXPECT_EQ(count("getIsInit"), initialised);
}

}  // namespace
}  // namespace nerovik::control
