// The app-level refresh schedule over the running app's services and the fake panel, on a manual
// app clock: every 15 minutes the panel data is read again when the last read is 14 minutes old
// or more, every 10 minutes the bootstrap configuration when the last fetch is 9 minutes old or
// more; a new configuration runs the silent update check. Once signed out no tick reaches the
// account's routes, and once ended the schedule asks for nothing more. With the real core the
// same ticks keep the official subscription fresh: downloaded again once it is 6 hours old or,
// when the panel data cannot be read, once the day since the last import is over; a download
// that is refused never replaces the working profile and is tried again at the next tick; back in
// the foreground the app does not wait for a tick.
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>
#include <string>

#include "app/control/app_refresh_wiring.h"
#include "app/control/app_services.h"
#include "app/control/core_settings_test_support.h"
#include "app/control/helper_authorization.h"
#include "app/core/groups.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using std::chrono::hours;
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
  panel::BuildSettings settings = signer.panelAt(base);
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

// The official subscription the panel serves: one line, named `line`, in the group the app
// picks from.
std::string subscriptionWithLine(const std::string& line) {
  return "proxies:\n"
         "  - {name: " +
         line +
         ", type: socks5, server: 127.0.0.1, port: 1080}\n"
         "proxy-groups:\n"
         "  - {name: Proxy, type: select, proxies: [DIRECT, " +
         line +
         "]}\n"
         "rules:\n"
         "  - MATCH,Proxy\n";
}

std::string yamlAnswer(const std::string& body) {
  return Json::array({{{"body", body}, {"headers", {{"Content-Type", "text/yaml"}}}}}).dump();
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The subscription's lines (named "line-…") the running core holds.
std::vector<std::string> coreLines(AppServices& app) {
  const auto proxies = panel::testing::finish(app.coreApi.getProxies());
  std::vector<std::string> lines;
  if (!proxies->value) return lines;
  for (const auto& item : proxies->value->items())
    if (item.key().rfind("line-", 0) == 0) lines.push_back(item.key());
  return lines;
}

TEST(AppRefreshWiringE2E, TicksKeepTheOfficialSubscriptionFreshAndABadDownloadReplacesNothing) {
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication qtApp(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-daily-home");

  const std::string secret = "route-secret";
  nerovik::testing::FakePanel panelServer(FAKE_PANEL_SCRIPT, secret);
  ASSERT_TRUE(panelServer.Ready());
  const std::string base = panelServer.BaseUrl();
  panel::testing::ConfigSigner signer;
  const Json bootstrap = {
      {"api_base", {base}},
      {"sub_base", {base}},
      {"official_subscribe",
       {{"enabled", true}, {"client_id", "nerovik"}, {"paths", {"/api/v1/client/subscribe"}}}}};
  panelServer.Script("/app.json",
                     Json::array({{{"body", signer.signConfig(bootstrap).dump()}}}).dump());
  panelServer.Script("/api/v1/passport/auth/login",
                     R"([{"body": {"data": {"auth_data": "Bearer h.eyJzIjoiMSJ9.s"}}}])", "POST");
  const std::string userInfo = R"([{"body": {"data": {"email": "day@example.com", "uuid": "u-day",
                                                      "plan_id": 1}}}])";
  panelServer.Script("/api/v1/user/info", userInfo);
  panelServer.Script("/api/v1/user/getSubscribe",
                     R"([{"body": {"data": {"plan_id": 1, "token": "sub-token"}}}])");
  panelServer.Script("/api/v1/user/server/fetch",
                     R"([{"body": {"data": [{"name": "line-1", "rate": "1.5"}]}}])");
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer(subscriptionWithLine("line-1")));

  panel::BuildSettings settings;
  settings.configPublicKey = signer.publicKey();
  settings.signingSecret = QString::fromStdString(secret);
  settings.remoteConfigUrls = {QString::fromStdString(base + "/app.json")};
  settings.fallbackApiBases = {QString::fromStdString(base)};
  panel::overrideBuildSettings(&settings);

  state::AppGlobalState global;
  global.init(12);
  global.setConfig(std::make_shared<const records::Config>(
      testing::loopbackSettings(nerovik::testing::FreePort())));
  platform::secretstore::FakeSecretStore secrets;
  NoHelperService helper;
  AppServices app(AppServices::Options{QString::fromStdString(home.Path()), NEROVIK_CORE_PATH,
                                       QStringLiteral("1.0.0"), QStringLiteral("Nerovik/1.0"),
                                       &secrets, &helper},
                  global);
  auto& providers = app.providers;
  ASSERT_TRUE(panel::testing::finish(app.start(), 30'000)->value);
  auto wiring = std::make_unique<AppRefreshWiring>(app, [] {});
  wiring->start();
  const runtime::Millis started = clock.monotonic();

  // Signed in, the first import puts line-1 on the core; Home has read the line rates.
  panel::testing::LogLines log;
  const QString imported = QStringLiteral("panel: subscription imported (Nerovik订阅)");
  ASSERT_TRUE(panel::testing::finish(app.panelSession.signIn("day@example.com", "pw"))->value);
  ASSERT_TRUE(panel::testing::runUntil([&] { return log.count(imported) == 1; }, 30'000))
      << log.lines.join('\n').toStdString();
  ASSERT_TRUE(panel::testing::finish(app.panelLists.serverRates().read())->value);
  const records::Profile official = providers.profiles.value().front();
  const QString officialFile = app.profileContent.filePath(official);

  // One tick of the panel timer, reached with the wall clock at `wall` (as after a sleep, or
  // the user setting the time); returns once its panel refresh has been asked for.
  const auto tickAt = [&](const QDateTime& wall) {
    const runtime::Millis panelPeriod = state::AppRefreshSchedule::kPanelPeriod;
    const runtime::Millis configPeriod = state::AppRefreshSchedule::kConfigPeriod;
    const auto elapsed = [&] { return clock.monotonic() - started; };
    const runtime::Millis tick = (elapsed() / panelPeriod + 1) * panelPeriod;
    const int infoReads = refreshRequestsTo(panelServer, "/api/v1/user/info");
    clock.setWall(wall.addMSecs(-(tick - elapsed()).count()));
    // The configuration ticks on the way are answered before time moves past their time-outs.
    for (runtime::Millis at = (elapsed() / configPeriod + 1) * configPeriod; at < tick;
         at += configPeriod) {
      const int fetches = refreshRequestsTo(panelServer, "/app.json");
      clock.advance(at - elapsed());
      panel::testing::runUntil(
          [&] { return refreshRequestsTo(panelServer, "/app.json") > fetches; });
      runtime::runUntil([] { return false; }, 300);  // its answer
    }
    clock.advance(tick - elapsed());
    return panel::testing::runUntil(
        [&] { return refreshRequestsTo(panelServer, "/api/v1/user/info") > infoReads; });
  };
  // What a tick did once it is over: subscription downloads and line-rate reads.
  struct Seen {
    int downloads;
    int rateReads;
  };
  const auto seen = [&] {
    return Seen{refreshRequestsTo(panelServer, "/api/v1/client/subscribe"),
                refreshRequestsTo(panelServer, "/api/v1/user/server/fetch")};
  };
  const auto settled = [&](Seen expected) {
    const auto reached = [&] {
      const Seen now = seen();
      return now.downloads == expected.downloads && now.rateReads == expected.rateReads;
    };
    if (!panel::testing::runUntil(reached, 30'000)) return false;
    return !panel::testing::runUntil([&] { return !reached(); }, kQuietMs);
  };
  // The time of the last import, as the refresh records it (the clock moves on afterwards).
  QDateTime lastImport = clock.now();
  const auto importsSettled = [&](int imports) {
    const bool reached =
        panel::testing::runUntil([&] { return log.count(imported) == imports; }, 30'000);
    lastImport = clock.now();
    return reached;
  };
  // The core holds `line` alone and, once the line choice has been sent after its debounce,
  // routes through it. Time moves on only after that: a reply still awaited would time out.
  const auto onTheCore = [&](const std::string& line) {
    clock.advance(runtime::Millis(600));
    const bool chosen = panel::testing::runUntil([&] {
      const auto group = core::mainGroup(providers.groups.value());
      return group && group->now == line;
    });
    return chosen && coreLines(app) == std::vector<std::string>{line};
  };

  ASSERT_TRUE(onTheCore("line-1"));

  // 5 hours on the content is fresh: no download; 7 hours on the panel refresh downloads it.
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer(subscriptionWithLine("line-2")));
  Seen before = seen();
  ASSERT_TRUE(tickAt(lastImport.addSecs(5 * 3600)));
  EXPECT_TRUE(settled(before)) << panelServer.Requests();
  ASSERT_TRUE(tickAt(lastImport.addSecs(7 * 3600)));
  ASSERT_TRUE(settled({before.downloads + 1, before.rateReads}));
  ASSERT_TRUE(importsSettled(2)) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(onTheCore("line-2"));
  ASSERT_EQ(providers.profiles.value().size(), 1u);
  EXPECT_EQ(providers.profiles.value().front().id, official.id);
  EXPECT_EQ(providers.currentProfileId.value(), official.id);

  // A configuration the core refuses: profile file, record and core stay as they were, Home
  // shows why; the next tick tries again and the good one that is served by then replaces it.
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer("mixed-port: [\n"));
  const QByteArray sealed = fileBytes(officialFile);
  const records::Profile record = providers.profiles.value().front();
  before = seen();
  ASSERT_TRUE(tickAt(lastImport.addSecs(7 * 3600)));
  ASSERT_TRUE(settled({before.downloads + 1, before.rateReads}));
  ASSERT_TRUE(panel::testing::runUntil(
      [&] { return app.subscriptionLink.subscriptionError().has_value(); }));
  EXPECT_TRUE(
      app.subscriptionLink.subscriptionError()->contains(QStringLiteral("订阅配置校验失败: ")))
      << app.subscriptionLink.subscriptionError()->toStdString();
  EXPECT_EQ(fileBytes(officialFile), sealed);
  EXPECT_EQ(providers.profiles.value(), std::vector<records::Profile>{record});
  EXPECT_TRUE(onTheCore("line-2"));
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer(subscriptionWithLine("line-3")));
  ASSERT_TRUE(tickAt(clock.now().addSecs(900)));
  ASSERT_TRUE(settled({before.downloads + 2, before.rateReads}));
  ASSERT_TRUE(importsSettled(3)) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(onTheCore("line-3"));
  EXPECT_EQ(app.subscriptionLink.subscriptionError(), std::nullopt);

  // The panel data cannot be read, so only the daily check can bring the subscription: not
  // at 24 hours since the last import, at 24 hours and 1 second. Its download is silent: a web
  // page instead of the configuration changes nothing and shows nothing, and the next tick
  // tries again; a good one reaches the core and the line rates are read again.
  panelServer.Script("/api/v1/user/info", R"([{"status": 500, "body": {"message": "down"}}])");
  panelServer.Script("/api/v1/client/subscribe",
                     Json::array({{{"body", "<!DOCTYPE html><html><body>Sign in</body></html>"},
                                   {"headers", {{"Content-Type", "text/html"}}}}})
                         .dump());
  const QString dailyStarted = QStringLiteral("panel: daily subscription refresh (last: ");
  const QString dailyFailed = QStringLiteral("panel: daily subscription refresh failed: ");
  before = seen();
  ASSERT_TRUE(tickAt(lastImport.addSecs(24 * 3600)));
  EXPECT_TRUE(settled(before)) << panelServer.Requests();
  ASSERT_TRUE(tickAt(lastImport.addSecs(24 * 3600 + 1)));
  ASSERT_TRUE(settled({before.downloads + 1, before.rateReads}));
  ASSERT_TRUE(panel::testing::runUntil([&] { return log.count(dailyFailed) == 1; }))
      << log.lines.join('\n').toStdString();
  EXPECT_EQ(log.count(dailyStarted), 1);
  EXPECT_EQ(app.subscriptionLink.subscriptionError(), std::nullopt);
  EXPECT_TRUE(onTheCore("line-3"));
  ASSERT_EQ(providers.profiles.value().size(), 1u);
  EXPECT_EQ(providers.profiles.value().front().id, official.id);
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer(subscriptionWithLine("line-4")));
  ASSERT_TRUE(tickAt(clock.now().addSecs(900)));
  ASSERT_TRUE(settled({before.downloads + 2, before.rateReads + 1})) << panelServer.Requests();
  ASSERT_TRUE(importsSettled(4)) << log.lines.join('\n').toStdString();
  EXPECT_EQ(log.count(dailyStarted), 2);
  EXPECT_TRUE(onTheCore("line-4"));
  // Imported: not due again for a day.
  before = seen();
  ASSERT_TRUE(tickAt(clock.now().addSecs(900)));
  EXPECT_TRUE(settled(before)) << panelServer.Requests();

  // The clock goes back past the last import: the content does not count as old, but the
  // daily check imports.
  panelServer.Script("/api/v1/user/info", userInfo);
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer(subscriptionWithLine("line-5")));
  before = seen();
  ASSERT_TRUE(tickAt(clock.now().addSecs(-3600)));
  ASSERT_TRUE(settled({before.downloads + 1, before.rateReads + 1})) << panelServer.Requests();
  ASSERT_TRUE(importsSettled(5)) << log.lines.join('\n').toStdString();
  EXPECT_EQ(log.count(dailyStarted), 3);
  EXPECT_TRUE(onTheCore("line-5"));

  // Back in the foreground 7 hours on, between two ticks: imported at once.
  panelServer.Script("/api/v1/client/subscribe", yamlAnswer(subscriptionWithLine("line-6")));
  before = seen();
  clock.advance(runtime::Millis(200'000));
  clock.setWall(lastImport.addSecs(7 * 3600));
  wiring->resumed();
  ASSERT_TRUE(settled({before.downloads + 1, before.rateReads})) << panelServer.Requests();
  ASSERT_TRUE(importsSettled(6)) << log.lines.join('\n').toStdString();
  EXPECT_TRUE(onTheCore("line-6"));

  wiring.reset();
  panel::testing::finish(app.coreClient.stop());
  for (int i = 0; i < 10; ++i) {
    clock.advance(runtime::Millis(30'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  panel::overrideBuildSettings(nullptr);
}

}  // namespace
}  // namespace nerovik::control
