// Signing in as a user with a plan, through the real objects end to end: the fake panel serves
// the signed bootstrap configuration, the sign-in, the account and the subscription over the
// signed route; the real NerovikCore checks and applies it. The official profile ends up sealed
// on disk, the only and current profile, applied to the core with a line picked, and the line
// carries traffic from the mixed port to nginx through microsocks.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QNetworkAccessManager>
#include <nlohmann/json.hpp>

#include "app/control/account_subscription_link.h"
#include "app/control/app_controller.h"
#include "app/control/helper_authorization.h"
#include "app/control/official_sync_host.h"
#include "app/control/panel_official_route.h"
#include "app/control/stored_profile_files.h"
#include "app/core/core_client.h"
#include "app/core/groups.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/panel/remote_config_service.h"
#include "app/profiles/config_check.h"
#include "app/profiles/profile_content.h"
#include "app/profiles/subscription_download.h"
#include "app/profiles/subscription_sync.h"
#include "app/runtime/manual_clock.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"
#include "app/storage/profile_vault.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using Json = nlohmann::ordered_json;
using panel::testing::finish;
using panel::testing::runUntil;
using runtime::Millis;

class RefusingHelper : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

QCoro::Task<> noRestart() {
  co_return;
}

// Settings whose core stays on loopback: a free mixed port, no DNS server of its own.
records::Config loopbackSettings(std::uint16_t mixedPort) {
  records::Config config;
  config.patchDraylConfig.mixedPort = mixedPort;
  records::Dns& dns = config.patchDraylConfig.dns;
  dns.enable = false;
  dns.listen = "127.0.0.1:" + std::to_string(nerovik::testing::FreePort());
  dns.defaultNameserver = {"127.0.0.1"};
  dns.nameserver = {"127.0.0.1"};
  dns.fallback = {};
  dns.proxyServerNameserver = {};
  dns.nameserverPolicy = {};
  dns.fallbackFilter.geoip = false;
  return config;
}

// True when any file under `dir` holds `text` in the clear.
bool anyFileHolds(const QString& dir, const QByteArray& text) {
  QDirIterator files(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) return true;
  }
  return false;
}

constexpr const char* kMarker = "only-in-the-subscription-7f3a";

TEST(OfficialSignInE2E, AUserWithAPlanGetsTheOfficialProfileAppliedWithALinePicked) {
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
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
  nerovik::testing::PeerProcess microsocks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)});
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
                     R"([{"body": {"data": {"auth_data": "Bearer signed-in"}}}])", "POST");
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

  panel::BuildSettings settings;
  settings.configPublicKey = signer.publicKey();
  settings.signingSecret = QString::fromStdString(secret);
  settings.remoteConfigUrls = {QString::fromStdString(base + "/app.json")};
  settings.fallbackApiBases = {QString::fromStdString(base)};
  panel::overrideBuildSettings(&settings);

  // The app's objects, wired as the app wires them.
  storage::PreferencesStore preferences(homeDir);
  platform::secretstore::FakeSecretStore secrets;
  storage::CredentialStore credentials(preferences, secrets);
  storage::ProfileVault vault(credentials);
  panel::RemoteConfigService remoteConfig(preferences);
  panel::PanelClient panelClient(remoteConfig, credentials,
                                 [] { return QStringLiteral("Nerovik/1.0"); });
  panel::PanelNotifier panelSession(panelClient, credentials, preferences);

  state::AppGlobalState global;
  global.init(12);
  const std::uint16_t mixedPort = nerovik::testing::FreePort();
  global.setConfig(std::make_shared<const records::Config>(loopbackSettings(mixedPort)));
  state::AppProviders providers(global);

  core::CoreClient::Options coreOptions;
  coreOptions.coreExecutable = NEROVIK_CORE_PATH;
  core::CoreClient coreClient(std::move(coreOptions));
  core::CoreApi coreApi(coreClient);

  QNetworkAccessManager network;
  profiles::ProfileContent content(homeDir + "/profiles", vault);
  PanelOfficialRoute route(remoteConfig, [] { return QStringLiteral("1.0.0"); });
  profiles::SubscriptionDownloader::Options downloadOptions;
  downloadOptions.content = &content;
  downloadOptions.check = profiles::coreConfigCheck(coreClient);
  downloadOptions.network = &network;
  downloadOptions.direct = &network;
  downloadOptions.route = &route;
  profiles::SubscriptionDownloader downloader(downloadOptions);
  StoredProfileFiles files(content, downloader, providers);
  RefusingHelper helper;
  AppController controller(
      AppController::Parts{coreApi, global, providers, files, helper, noRestart, nullptr, homeDir});
  OfficialSyncHost syncHost(OfficialSyncHost::Parts{panelSession, remoteConfig, global, providers,
                                                    controller, preferences});
  AccountSubscriptionLink* linkHandle = nullptr;
  profiles::SubscriptionSync::Options syncOptions;
  syncOptions.host = &syncHost;
  syncOptions.download =
      std::make_shared<std::function<QCoro::Task<records::Profile>(records::Profile)>>(
          [&downloader](records::Profile profile) {
            return downloader.updateProfileFromUrl(std::move(profile));
          });
  syncOptions.clearFiles = std::make_shared<std::function<QCoro::Task<>(std::string)>>(
      [&content](std::string id) { return content.clear(std::move(id)); });
  syncOptions.times = profiles::SubscriptionRefreshTimes(preferences.instance());
  syncOptions.setToken = [&downloader](const QString& token) { downloader.setToken(token); };
  syncOptions.setError = [&linkHandle](const std::optional<QString>& text) {
    if (linkHandle) linkHandle->setSubscriptionError(text);
  };
  profiles::SubscriptionSync sync(syncOptions);
  AccountSubscriptionLink link(
      AccountSubscriptionLink::Parts{panelSession, sync, downloader, controller, providers});
  linkHandle = &link;

  // Start-up: the bootstrap configuration, then the core initialised with no profile yet.
  auto bootstrapped = finish(remoteConfig.current());
  ASSERT_TRUE(bootstrapped->value && *bootstrapped->value) << bootstrapped->error.value_or("");
  ASSERT_TRUE(route.isActive());
  ASSERT_TRUE(finish(controller.initCore())->value);

  // Sign-in: the refresh brings the subscription, whose import runs on its own.
  panel::testing::LogLines log;
  auto signedIn = finish(panelSession.signIn("plan@example.com", "secret password"));
  ASSERT_TRUE(signedIn->value) << signedIn->error.value_or("");
  ASSERT_TRUE(runUntil([&] { return log.count("panel: subscription imported (Nerovik订阅)") == 1; },
                       30'000))
      << log.lines.join('\n').toStdString();
  EXPECT_EQ(link.subscriptionError(), std::nullopt);

  // The only and current profile, fetched over the signed route and stored sealed.
  ASSERT_EQ(providers.profiles.value().size(), 1u);
  const records::Profile official = providers.profiles.value().front();
  EXPECT_EQ(providers.currentProfileId.value(), official.id);
  EXPECT_EQ(official.url, "official://subscribe");
  EXPECT_EQ(official.label, "Nerovik订阅");
  QFile file(content.filePath(official));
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

  // On the core, with a line picked: the first real line, sent after the debounce.
  EXPECT_EQ(*providers.currentProfile()->selectedMap.Find("Proxy"), "socks-line");
  clock.advance(Millis(600));
  ASSERT_TRUE(runUntil([&] {
    const auto group = core::mainGroup(providers.groups.value());
    return group && group->now == "socks-line";
  }));

  // Connected: the line carries a request through the mixed port.
  ASSERT_TRUE(finish(controller.updateRunningState(true))->value);
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));
  EXPECT_EQ(nerovik::testing::Shell("curl -s --max-time 5 -x http://127.0.0.1:" +
                                    std::to_string(mixedPort) + " " + nginx.Url("/page.txt")),
            "through the official line");

  ASSERT_TRUE(finish(controller.updateRunningState(false))->value);
  finish(coreClient.stop());
  for (int i = 0; i < 10; ++i) {
    clock.advance(Millis(30'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  panel::overrideBuildSettings(nullptr);
}

}  // namespace
}  // namespace nerovik::control
