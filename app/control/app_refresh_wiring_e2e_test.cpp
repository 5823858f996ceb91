// The app-level refresh schedule over the running app's services and the fake panel, on a manual
// app clock: every 15 minutes the panel data is read again when the last read is 14 minutes old
// or more, every 10 minutes the bootstrap configuration when the last fetch is 9 minutes old or
// more; a new configuration runs the silent update check. Once signed out no tick reaches the
// account's routes, and once ended the schedule asks for nothing more.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/control/app_refresh_wiring.h"
#include "app/control/app_services.h"
#include "app/control/helper_authorization.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using std::chrono::seconds;

// How long a check that nothing more arrives waits, in real time.
constexpr int kQuietMs = 500;

class NoHelperService : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

// How many recorded requests went to `path`, or to any path under it when it ends in "/".
int refreshRequestsTo(nerovik::testing::FakePanel& panel, const std::string& path) {
  int count = 0;
  for (const auto& request : Json::parse(panel.Requests())) {
    const std::string seen = request["path"];
    count += (path.back() == '/' ? seen.rfind(path, 0) == 0 : seen == path) ? 1 : 0;
  }
  return count;
}

TEST(AppRefreshWiringE2E, TicksRefreshStalePanelDataAndConfigurationUntilSignOutAndEnd) {
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication qtApp(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-refresh-home");

  nerovik::testing::FakePanel panelServer(FAKE_PANEL_SCRIPT);
  ASSERT_TRUE(panelServer.Ready());
  const std::string base = panelServer.BaseUrl();
  panelServer.AddAccount(R"({"email": "a@x.test", "password": "pw",
      "info": {"email": "a@x.test", "uuid": "u-a"}, "subscribe": {"plan_id": 0}})");
  // The third fetch brings a new site address: a configuration the app has not seen.
  panel::testing::ConfigSigner signer;
  const Json first = {{"api_base", {base}}, {"site_url", "https://one.example"}};
  const Json second = {{"api_base", {base}}, {"site_url", "https://two.example"}};
  panelServer.Script("/app.json", Json::array({{{"body", signer.signConfig(first).dump()}},
                                               {{"body", signer.signConfig(first).dump()}},
                                               {{"body", signer.signConfig(second).dump()}}})
                                      .dump());
  panel::BuildSettings settings;
  settings.configPublicKey = signer.publicKey();
  settings.remoteConfigUrls = {QString::fromStdString(base + "/app.json")};
  settings.fallbackApiBases = {QString::fromStdString(base)};
  panel::overrideBuildSettings(&settings);

  state::AppGlobalState global;
  global.init(12);
  global.setConfig(std::make_shared<const records::Config>());
  platform::secretstore::FakeSecretStore secrets;
  NoHelperService helper;
  AppServices app(
      AppServices::Options{QString::fromStdString(home.Path()), QString(), QStringLiteral("1.0.0"),
                           QStringLiteral("Nerovik/1.0"), &secrets, &helper},
      global);
  int silentChecks = 0;
  bool firstCheckHadConfig = false;
  auto wiring = std::make_unique<AppRefreshWiring>(app, [&] {
    if (silentChecks++ == 0) firstCheckHadConfig = app.remoteConfig.held().has_value();
  });

  // The first frame: the sign-in state restored (nobody is signed in), the configuration
  // fetched for the guest routes, the start-up check run.
  wiring->start();
  ASSERT_TRUE(panel::testing::runUntil([&] {
    return app.panelSession.state().status == records::AuthStatus::loggedOut &&
           app.remoteConfig.held() && silentChecks >= 1;
  }));
  // The start-up check offers what the first configuration announces.
  EXPECT_TRUE(firstCheckHadConfig);
  auto signedIn = panel::testing::finish(app.panelSession.signIn("a@x.test", "pw"));
  ASSERT_TRUE(signedIn->value) << signedIn->error.value_or("") << panelServer.Requests();
  ASSERT_EQ(app.panelSession.state().status, records::AuthStatus::loggedIn);

  // At 100 s the user reads the account and asks for the configuration: both are fresh again.
  clock.advance(seconds(100));
  ASSERT_TRUE(panel::testing::finish(app.panelSession.refresh(true))->value);
  ASSERT_TRUE(panel::testing::finish(app.remoteConfig.fetch(true))->value);
  const int infoReads = refreshRequestsTo(panelServer, "/api/v1/user/info");
  const int configFetches = refreshRequestsTo(panelServer, "/app.json");
  ASSERT_EQ(configFetches, 2) << panelServer.Requests();
  const int checksBefore = silentChecks;

  // Each step: the time it reaches, the account reads and configuration fetches by then.
  struct Step {
    int at;
    int infoReadsAdded;
    int configFetchesAdded;
  };
  const Step steps[] = {
      {600, 0, 0},   // configuration 500 s old
      {900, 0, 0},   // panel data 800 s old
      {1200, 0, 1},  // configuration 1100 s old
      {1800, 1, 2},  // panel data 1700 s old; configuration 600 s old
  };
  int now = 100;
  for (const Step& step : steps) {
    clock.advance(seconds(step.at - now));
    now = step.at;
    const auto reached = [&] {
      return refreshRequestsTo(panelServer, "/api/v1/user/info") ==
                 infoReads + step.infoReadsAdded &&
             refreshRequestsTo(panelServer, "/app.json") == configFetches + step.configFetchesAdded;
    };
    ASSERT_TRUE(panel::testing::runUntil(reached)) << "at " << step.at << " s\n"
                                                   << panelServer.Requests();
    // A refresh that is not due would have reached the panel by now.
    EXPECT_FALSE(panel::testing::runUntil([&] { return !reached(); }, kQuietMs))
        << "at " << step.at << " s: more than due\n"
        << panelServer.Requests();
  }
  // Only the second configuration was new to the app.
  EXPECT_EQ(silentChecks, checksBefore + 1);

  // Signed out, the ticks go on for the configuration but none reaches the account's routes.
  ASSERT_TRUE(panel::testing::finish(app.panelSession.signOut())->value);
  runtime::settleEventLoop();
  const int accountRequests = refreshRequestsTo(panelServer, "/api/v1/user/");
  const int fetchesSignedOut = refreshRequestsTo(panelServer, "/app.json");
  for (int tick = 1; tick <= 3; ++tick) {  // two panel ticks among them
    clock.advance(seconds(600));
    ASSERT_TRUE(panel::testing::runUntil([&] {
      return refreshRequestsTo(panelServer, "/app.json") == fetchesSignedOut + tick;
    })) << panelServer.Requests();
    runtime::runUntil([] { return false; }, kQuietMs);  // its answer arrives before time moves on
  }
  EXPECT_FALSE(panel::testing::runUntil(
      [&] { return refreshRequestsTo(panelServer, "/api/v1/user/") != accountRequests; }, kQuietMs))
      << panelServer.Requests();

  // Ended (the window closes), neither timer runs on.
  wiring->end();
  EXPECT_FALSE(wiring->running());
  const int fetchesEnded = refreshRequestsTo(panelServer, "/app.json");
  for (int tick = 0; tick < 6; ++tick)
    clock.advance(seconds(600));
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_FALSE(panel::testing::runUntil(
      [&] { return refreshRequestsTo(panelServer, "/app.json") != fetchesEnded; }, kQuietMs));
  wiring.reset();
  panel::overrideBuildSettings(nullptr);
}

}  // namespace
}  // namespace nerovik::control
