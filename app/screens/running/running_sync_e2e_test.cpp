// The running app's sync elements over the services and a scripted core: a change of the
// current profile reaches the core once (also when an import applies it itself), the core's
// state and log stream follow their settings, the tray is rebuilt when what it shows changes,
// and a pause or the quit of the application saves the settings at once.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/control/app_services.h"
#include "app/control/helper_authorization.h"
#include "app/desktop/running_sync.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/state/provider_delay_state.h"
#include "app/state/startup_signal.h"
#include "app/storage/blob_store.h"
#include "app/storage/delay_cache.h"
#include "app/storage/preferences_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/temp_dir.h"

namespace nerovik::account {
namespace {

class GrantingHelper final : public control::HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::none;
  }
};

bool useOffscreenScreen() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  return true;
}

records::Profile syncProfile(const std::string& id) {
  records::Profile profile;
  profile.id = id;
  profile.label = id;
  return profile;
}

// The services as the app makes them, over the scripted core, with the sync elements running.
class RunningSyncE2E : public ::testing::Test {
 protected:
  RunningSyncE2E() : app_(argc_, argv_) {
    state::markStartupReady();
    nlohmann::json script = {{"data_record", dir_.File("data.txt")}};
    std::ofstream(dir_.File("script.json")) << script.dump();
    qputenv("NEROVIK_FAKE_CORE_SCRIPT", dir_.File("script.json").c_str());
    global_.init(12);
    records::Config stored;
    stored.profiles = {syncProfile("p1"), syncProfile("p2")};
    stored.currentProfileId = "p1";
    global_.setConfig(std::make_shared<const records::Config>(stored));
    services_ = std::make_unique<control::AppServices>(
        control::AppServices::Options{home_.path(), QString::fromUtf8(FAKE_CORE_PATH),
                                      QStringLiteral("1.2.3"), QStringLiteral("Nerovik/1.2.3"),
                                      &secrets_, &helper_},
        global_);
    for (const char* id : {"p1", "p2"})
      services_->profileContent.save(syncProfile(id), "proxies: []\nrules: [MATCH,DIRECT]\n");
    blobs_ = std::make_unique<storage::BlobStore>(home_.path(), services_->preferences);
    delayState_ = std::make_unique<state::ProviderDelayState>(services_->providers);
    delays_ = std::make_unique<storage::DelayCache>(*blobs_, *delayState_);
  }
  ~RunningSyncE2E() override {
    runtime::settleEventLoop();
    sync_.reset();
    services_.reset();
    qunsetenv("NEROVIK_FAKE_CORE_SCRIPT");
  }

  // Connects the core, applies the first profile as the start-up does, then starts the sync.
  void start() {
    ASSERT_TRUE(panel::testing::runUntil([&] { return services_->coreClient.isConnected(); }));
    bool initialised = false;
    [](control::AppController* controller, bool* done) -> QCoro::Task<> {
      co_await controller->initCore();
      *done = true;
    }(&services_->controller, &initialised);
    ASSERT_TRUE(panel::testing::runUntil([&] { return initialised; }));
    sync_ = std::make_unique<desktop::RunningSync>(
        desktop::RunningSync::Parts{*services_, *delays_, [this] { ++trayRebuilds_; }, nullptr});
  }

  // The methods the core received, in order.
  std::vector<std::string> received() const {
    std::vector<std::string> methods;
    std::istringstream in(dir_.Read("data.txt"));
    for (std::string line; std::getline(in, line);)
      methods.push_back(line.substr(0, line.find('\t')));
    return methods;
  }
  int count(const std::string& method) const {
    int n = 0;
    for (const auto& m : received())
      n += m == method;
    return n;
  }
  // Waits until `method` was received `expected` times, then a while longer so that a second
  // sending would show too.
  void expectReceived(const std::string& method, int expected) {
    EXPECT_TRUE(panel::testing::runUntil([&] { return count(method) >= expected; }));
    panel::testing::runUntil([] { return false; }, 1'000);
    EXPECT_EQ(count(method), expected) << method;
  }
  std::optional<records::Config> saved() const {
    return storage::PreferencesStore(home_.path()).readConfig();
  }

  bool offscreen_ = useOffscreenScreen();
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QGuiApplication app_;
  QTemporaryDir home_;
  testing::TempDir dir_{"nv-runsync"};
  state::AppGlobalState global_;
  platform::secretstore::FakeSecretStore secrets_;
  GrantingHelper helper_;
  std::unique_ptr<control::AppServices> services_;
  std::unique_ptr<storage::BlobStore> blobs_;
  std::unique_ptr<state::ProviderDelayState> delayState_;
  std::unique_ptr<storage::DelayCache> delays_;
  std::unique_ptr<desktop::RunningSync> sync_;
  int trayRebuilds_ = 0;
};

TEST_F(RunningSyncE2E, AProfileChangeReachesTheCoreOnce) {
  start();
  const int before = count("setupConfig");
  ASSERT_EQ(before, 1);  // the start-up's

  // Chosen in the app: the sync elements apply it.
  services_->providers.currentProfileId.set(std::optional<std::string>("p2"));
  expectReceived("setupConfig", before + 1);

  // Imported: the import sets it, then applies it itself and waits for the outcome; nothing
  // else sends it.
  bool applied = false;
  services_->syncHost.setCurrentProfileId("p1");
  EXPECT_EQ(services_->providers.currentProfileId.value(), std::optional<std::string>("p1"));
  [](control::AppController* controller, bool* done) -> QCoro::Task<> {
    co_await controller->applyProfile(/*direct=*/true);
    *done = true;
  }(&services_->controller, &applied);
  ASSERT_TRUE(panel::testing::runUntil([&] { return applied; }));
  expectReceived("setupConfig", before + 2);

  // An equal value changes nothing.
  services_->providers.currentProfileId.set(std::optional<std::string>("p1"));
  expectReceived("setupConfig", before + 2);
}

TEST_F(RunningSyncE2E, SettingsReachTheCoreAndTheTray) {
  start();
  // Each change and what the core or the tray gets for it.
  const struct {
    const char* what;
    std::function<void(state::AppProviders&)> change;
    const char* method;  // none: the core gets nothing new
    int trayRebuilds;
  } cases[] = {
      {"only statistics of proxied traffic",
       [](state::AppProviders& p) {
         p.appSetting.update([](records::AppSettingProps s) {
           s.onlyStatisticsProxy = !s.onlyStatisticsProxy;
           return s;
         });
       },
       "setState", 0},
      {"log stream on",
       [](state::AppProviders& p) {
         p.appSetting.update([](records::AppSettingProps s) {
           s.openLogs = true;
           return s;
         });
       },
       "startLog", 0},
      {"log stream off",
       [](state::AppProviders& p) {
         p.appSetting.update([](records::AppSettingProps s) {
           s.openLogs = false;
           return s;
         });
       },
       "stopLog", 0},
      {"mixed port",
       [](state::AppProviders& p) {
         p.patchDraylConfig.update([](records::DraylConfig c) {
           c.mixedPort = 7999;
           return c;
         });
       },
       "updateConfig", 1},
      {"system proxy switch",
       [](state::AppProviders& p) {
         p.networkSetting.update([](records::NetworkProps n) {
           n.systemProxy = !n.systemProxy;
           return n;
         });
       },
       nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int setupsBefore = count("setupConfig");
    const int sentBefore = c.method ? count(c.method) : 0;
    const int trayBefore = trayRebuilds_;
    c.change(services_->providers);
    if (c.method) {
      expectReceived(c.method, sentBefore + 1);
    } else {
      panel::testing::runUntil([] { return false; }, 1'000);
    }
    EXPECT_EQ(trayRebuilds_ - trayBefore, c.trayRebuilds);
    EXPECT_EQ(count("setupConfig"), setupsBefore) << "the profile was applied again";
  }
}

TEST_F(RunningSyncE2E, APauseSavesTheSettingsAtOnce) {
  start();
  // Which lifecycle states save at once; the others leave it to the quiet period.
  const struct {
    Qt::ApplicationState state;
    bool savesAtOnce;
  } cases[] = {
      {Qt::ApplicationActive, false},
      {Qt::ApplicationInactive, false},
      {Qt::ApplicationHidden, false},
      {Qt::ApplicationSuspended, true},
  };
  std::int64_t port = 8000;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    ++port;
    services_->providers.patchDraylConfig.update([port](records::DraylConfig config) {
      config.mixedPort = static_cast<int>(port);
      return config;
    });
    sync_->onApplicationState(c.state);
    const auto stored = saved();
    EXPECT_EQ(stored && stored->patchDraylConfig.mixedPort == port, c.savesAtOnce);
    // The quiet period saves it in any case.
    EXPECT_TRUE(panel::testing::runUntil([&] {
      const auto later = saved();
      return later && later->patchDraylConfig.mixedPort == port;
    }));
  }
}

TEST_F(RunningSyncE2E, QuittingSavesTheSettings) {
  start();
  services_->providers.patchDraylConfig.update([](records::DraylConfig config) {
    config.mixedPort = 8123;
    return config;
  });
  // The application's own quit: its loop ends and Qt tells that it is about to quit, before
  // the quiet period could have saved anything.
  QTimer::singleShot(0, &app_, [] { QCoreApplication::quit(); });
  QCoreApplication::exec();
  const auto stored = saved();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->patchDraylConfig.mixedPort, 8123);
}

}  // namespace
}  // namespace nerovik::account
