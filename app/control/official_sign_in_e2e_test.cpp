// Signing in as a user with a plan, through the real objects end to end: the fake panel serves
// the signed bootstrap configuration, the sign-in, the account and the subscription over the
// signed route; the real NerovikCore checks and applies it. The official profile ends up sealed
// on disk, the only and current profile, applied to the core with a line picked, and the line
// carries traffic from the mixed port to nginx through microsocks once the connect switch, which
// finds no lines and refreshes the subscription first, turned the connection on; a refresh
// while connected reaches the panel through that line. Signing out removes it.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <nlohmann/json.hpp>

#include "app/control/app_services.h"
#include "app/control/core_settings_test_support.h"
#include "app/control/helper_authorization.h"
#include "app/core/groups.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using runtime::Millis;
using testing::loopbackSettings;

class RefusingHelper : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

// True when any file under `dir` holds `text` in the clear.
bool anyFileHolds(const QString& dir, const QByteArray& text) {
  QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) return true;
  }
  return false;
}

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr const char* kMarker = "only-in-the-subscription-7f3a";
// Sign-in data naming a session ({"session":"official-session-1"}), which sign-out ends.
constexpr const char* kAuthData = "Bearer h.eyJzZXNzaW9uIjoib2ZmaWNpYWwtc2Vzc2lvbi0xIn0.s";

TEST(OfficialSignInE2E, AUserWithAPlanGetsTheOfficialProfileAppliedWithALinePicked) {
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication qtApp(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-signin-home");
  const QString homeDir = QString::fromStdString(home.Path());

  // The peers: nginx behind a microsocks line.
  nerovik::testing::TempDir site("nv-signin-site");
  site.Write("page.txt", "through the official line");
  nerovik::testing::NginxOptions siteOptions;
  siteOptions.root = site.Path();
  nerovik::testing::NginxServer nginx(siteOptions);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const std::uint16_t socksPort = nerovik::testing::FreePort();
  nerovik::testing::PeerOptions socksOptions;
  socksOptions.log_file = site.File("microsocks.log");
  nerovik::testing::PeerProcess microsocks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)}, socksOptions);
  ASSERT_TRUE(microsocks.WaitListening(socksPort));

  // The panel: signed bootstrap configuration, sign-in, account and the signed route.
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
                     Json::array({{{"body", {{"data", {{"auth_data", kAuthData}}}}}}}).dump(),
                     "POST");
  panelServer.Script("/api/v1/user/info",
                     R"([{"body": {"data": {"email": "plan@example.com", "uuid": "u-1",
                                            "plan_id": 1}}}])");
  panelServer.Script(
      "/api/v1/user/getSubscribe",
      Json::array({{{"body",
                     {{"data",
                       {{"plan_id", 1},
                        {"token", "sub-token"},
                        {"subscribe_url", base + "/api/v1/client/subscribe?token=sub-token"}}}}}}})
          .dump());
  const std::string yaml = std::string("# ") + kMarker + "\n" +
                           "proxies:\n"
                           "  - {name: socks-line, type: socks5, server: 127.0.0.1, port: " +
                           std::to_string(socksPort) +
                           "}\n"
                           "proxy-groups:\n"
                           "  - {name: Proxy, type: select, proxies: [DIRECT, socks-line]}\n"
                           "rules:\n"
                           "  - MATCH,Proxy\n";
  panelServer.Script(
      "/api/v1/client/subscribe",
      Json::array({{{"body", yaml}, {"headers", {{"Content-Type", "text/yaml"}}}}}).dump());

  panel::BuildSettings settings = signer.panelAt(base);
  settings.signingSecret = QString::fromStdString(secret);
  panel::overrideBuildSettings(&settings);

  // The app's objects, wired as the app wires them.
  state::AppGlobalState global;
  global.init(12);
  const std::uint16_t mixedPort = nerovik::testing::FreePort();
  global.setConfig(std::make_shared<const records::Config>(loopbackSettings(mixedPort)));
  platform::secretstore::FakeSecretStore secrets;
  RefusingHelper helper;
  AppServices app(AppServices::Options{homeDir, NEROVIK_CORE_PATH, QStringLiteral("1.0.0"),
                                       QStringLiteral("Nerovik/1.0"), &secrets, &helper},
                  global);
  auto& providers = app.providers;

  // Start-up: the bootstrap configuration, then the core initialised with no profile yet.
  ASSERT_TRUE(panel::testing::finish(app.start(), 30'000)->value);
  ASSERT_TRUE(app.remoteConfig.held());
  ASSERT_TRUE(app.officialRoute.isActive());
  ASSERT_EQ(app.panelSession.state().status, records::AuthStatus::loggedOut);

  // Sign-in: the refresh brings the subscription, whose import runs on its own.
  panel::testing::LogLines log;
  auto signedIn =
      panel::testing::finish(app.panelSession.signIn("plan@example.com", "secret password"));
  ASSERT_TRUE(signedIn->value) << signedIn->error.value_or("");
  ASSERT_TRUE(panel::testing::runUntil(
      [&] { return log.count("panel: subscription imported (Nerovik订阅)") == 1; }, 30'000))
      << log.lines.join('\n').toStdString();
  EXPECT_EQ(app.subscriptionLink.subscriptionError(), std::nullopt);

  // The only and current profile, fetched over the signed route and stored sealed.
  ASSERT_EQ(providers.profiles.value().size(), 1u);
  const records::Profile official = providers.profiles.value().front();
  EXPECT_EQ(providers.currentProfileId.value(), official.id);
  EXPECT_EQ(official.url, "official://subscribe");
  EXPECT_EQ(official.label, "Nerovik订阅");
  QFile file(app.profileContent.filePath(official));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().startsWith("NVV1."));
  EXPECT_FALSE(anyFileHolds(homeDir, kMarker));
  const Json requests = Json::parse(panelServer.Requests());
  bool routeSigned = false;
  for (const auto& request : requests) {
    if (request["path"] == "/api/v1/client/subscribe")
      routeSigned = request["signature_ok"] == true;
  }
  EXPECT_TRUE(routeSigned);
  const auto subscribeRequests = [&panelServer] {
    int count = 0;
    for (const auto& request : Json::parse(panelServer.Requests()))
      if (request["path"] == "/api/v1/client/subscribe") ++count;
    return count;
  };
  const int fetchedBefore = subscribeRequests();

  // On the core, with a line picked: the first real line, sent after the debounce.
  EXPECT_EQ(*providers.currentProfile()->selectedMap.Find("Proxy"), "socks-line");
  clock.advance(Millis(600));
  ASSERT_TRUE(panel::testing::runUntil([&] {
    const auto group = core::mainGroup(providers.groups.value());
    return group && group->now == "socks-line";
  }));

  // The account refresh of the Me and Lines pages imports the subscription anew, though it has
  // not changed, and reports nothing.
  const auto refreshed =
      panel::testing::finish(app.accountRefresh.refreshAccountAndSubscription(), 30'000);
  ASSERT_TRUE(refreshed->value);
  EXPECT_EQ(*refreshed->value, std::nullopt);
  EXPECT_EQ(subscribeRequests(), fetchedBefore + 1);

  // A refresh whose download the panel refuses leaves the profile as it was and keeps the
  // failure where Home's strip reads it; the next import that works clears it.
  panelServer.Script("/api/v1/client/subscribe",
                     R"([{"status": 500, "body": {"message": "down"}}])");
  const auto refused = panel::testing::finish(app.subscriptionLink.refreshSubscription(), 30'000);
  ASSERT_TRUE(refused->finished);
  EXPECT_TRUE(refused->error.has_value());
  ASSERT_TRUE(providers.subscriptionImportError.value().has_value());
  EXPECT_FALSE(providers.subscriptionImportError.value()->empty());
  EXPECT_EQ(app.subscriptionLink.subscriptionError(),
            QString::fromStdString(*providers.subscriptionImportError.value()));
  EXPECT_EQ(providers.currentProfileId.value(), official.id);
  panelServer.Script(
      "/api/v1/client/subscribe",
      Json::array({{{"body", yaml}, {"headers", {{"Content-Type", "text/yaml"}}}}}).dump());
  const int fetchedAfterRefusal = subscribeRequests();

  // Connected through the connect switch: with no groups at hand it refreshes the subscription
  // first, which imports and applies the official profile again; then the line carries a
  // request through the mixed port.
  providers.init.set(true);
  providers.groups.set(std::vector<records::Group>{});
  const auto connected = panel::testing::finish(app.connection.toggleConnection(), 30'000);
  ASSERT_TRUE(connected->value) << connected->error.value_or("");
  EXPECT_EQ(*connected->value, std::nullopt);
  EXPECT_EQ(subscribeRequests(), fetchedAfterRefusal + 1);
  EXPECT_EQ(app.subscriptionLink.subscriptionError(), std::nullopt);
  EXPECT_FALSE(providers.groups.value().empty());
  EXPECT_TRUE(providers.runTime.value().has_value());
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));
  EXPECT_EQ(nerovik::testing::Shell("curl -s --max-time 5 -x http://127.0.0.1:" +
                                    std::to_string(mixedPort) + " " + nginx.Url("/page.txt")),
            "through the official line");

  // While connected the subscription comes through the core's mixed port first: the line's
  // SOCKS server is the one that reaches the panel.
  EXPECT_EQ(site.Read("microsocks.log").find(":" + std::to_string(panelServer.Port())),
            std::string::npos);
  const auto refreshedConnected =
      panel::testing::finish(app.accountRefresh.refreshAccountAndSubscription(), 30'000);
  ASSERT_TRUE(refreshedConnected->value);
  EXPECT_EQ(*refreshedConnected->value, std::nullopt);
  EXPECT_EQ(subscribeRequests(), fetchedAfterRefusal + 2);
  EXPECT_NE(site.Read("microsocks.log").find(":" + std::to_string(panelServer.Port())),
            std::string::npos)
      << site.Read("microsocks.log");

  // Bad answers change nothing: a web page and a configuration the core refuses leave the
  // sealed file, the profile's record and the core's configuration as they were.
  {
    const QByteArray sealed = readAll(app.profileContent.filePath(official));
    const records::Profile record = providers.profiles.value().front();
    struct BadAnswer {
      const char* name;
      Json answer;
      QString text;
    };
    const std::vector<BadAnswer> badAnswers = {
        {"web page",
         {{"body", "<!DOCTYPE html><html><body>Sign in</body></html>"},
          {"headers", {{"Content-Type", "text/html"}}}},
         QStringLiteral("所有订阅地址都连不上")},  // the route's only address was unusable
        {"refused configuration",
         {{"body", "mixed-port: [\n"}, {"headers", {{"Content-Type", "text/yaml"}}}},
         QStringLiteral("订阅配置校验失败: ")},
    };
    for (const BadAnswer& bad : badAnswers) {
      SCOPED_TRACE(bad.name);
      panelServer.Script("/api/v1/client/subscribe", Json::array({bad.answer}).dump());
      const auto failed =
          panel::testing::finish(app.accountRefresh.refreshAccountAndSubscription(), 30'000);
      ASSERT_TRUE(failed->value);
      const QString shown = failed->value->value_or(
          app.subscriptionLink.subscriptionError().value_or(QStringLiteral("(nothing shown)")));
      EXPECT_TRUE(shown.contains(bad.text)) << shown.toStdString();
      EXPECT_EQ(readAll(app.profileContent.filePath(official)), sealed);
      ASSERT_EQ(providers.profiles.value().size(), 1u);
      EXPECT_EQ(providers.profiles.value().front(), record);
      EXPECT_EQ(nerovik::testing::Shell("curl -s --max-time 5 -x http://127.0.0.1:" +
                                        std::to_string(mixedPort) + " " + nginx.Url("/page.txt")),
                "through the official line");
    }
  }

  const auto disconnected = panel::testing::finish(app.connection.toggleConnection());
  ASSERT_TRUE(disconnected->value);
  EXPECT_EQ(*disconnected->value, std::nullopt);
  EXPECT_FALSE(providers.runTime.value().has_value());

  // Signing out with a panel that never answers: signed out at once, and the profile, its
  // sealed file, the lines' delays, the panel caches and the subscription token go; the call
  // to end the session on the panel is given up after 6 s.
  const QString officialFile = app.profileContent.filePath(official);
  EXPECT_FALSE(app.downloader.token().isEmpty());
  providers.delayDataSource.set(records::DelayTable{{"http://t", {{"socks-line", 10}}}});
  ASSERT_TRUE(secrets.values.contains("panel_user_cache"));
  panelServer.Script("/api/v1/user/removeActiveSession", R"([{"stall": true}])");
  auto signedOut = panel::testing::start(panel::testing::completion(app.panelSession.signOut()));
  EXPECT_EQ(app.panelSession.state().status, records::AuthStatus::loggedOut);
  EXPECT_FALSE(secrets.values.contains("panel_auth_data"));
  EXPECT_FALSE(secrets.values.contains("panel_user_cache"));
  EXPECT_FALSE(secrets.values.contains("panel_sub_cache_secure"));
  ASSERT_TRUE(panel::testing::runUntil([&] {
    return providers.profiles.value().empty() && !QFile::exists(officialFile) &&
           providers.delayDataSource.value().empty();
  }));
  EXPECT_FALSE(providers.currentProfileId.value());
  EXPECT_TRUE(app.downloader.token().isEmpty());
  ASSERT_TRUE(panel::testing::runUntil([&] {
    for (const auto& request : Json::parse(panelServer.Requests()))
      if (request["path"] == "/api/v1/user/removeActiveSession") return true;
    return false;
  }));
  clock.advance(Millis(5'999));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_FALSE(signedOut->finished);
  clock.advance(Millis(1));
  EXPECT_TRUE(panel::testing::runUntil([&] { return signedOut->finished; }));
  panel::testing::finish(app.coreClient.stop());
  for (int i = 0; i < 10; ++i) {
    clock.advance(Millis(30'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  panel::overrideBuildSettings(nullptr);
}

}  // namespace
}  // namespace nerovik::control
