// A first start with the settings of a fresh installation, on a computer that reaches nothing
// beyond itself: a network namespace with only loopback, holding the stand-in panel, a SOCKS
// line and a site. The default DNS settings name GeoSite and GeoIP lists, which the core would
// download from outside when missing; the geodata the app ships is installed into the empty
// home first, so the subscription imports and its line carries traffic.
#include <gtest/gtest.h>

#include <QFile>
#include <nlohmann/json.hpp>

#include "app/control/app_services.h"
#include "app/control/helper_authorization.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_test_support.h"
#include "app/storage/preferences_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/netns.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;

class FirstStartWithoutHelper : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

TEST(FirstStartE2E, DefaultSettingsImportTheSubscriptionWithNoOutsideServer) {
  if (const std::string why = nerovik::testing::NetNamespace::Unavailable(); !why.empty())
    GTEST_SKIP() << why;
  // Entered before anything starts: the core, the peers and Qt's threads are all inside.
  nerovik::testing::NetNamespace ns("first-start");
  nerovik::testing::NetNamespace::Entered inside(ns);

  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QCoreApplication qtApp(argc, argv);
  nerovik::testing::TempDir home("nv-first-start-home");
  const QString homeDir = QString::fromStdString(home.Path());

  nerovik::testing::TempDir site("nv-first-start-site");
  site.Write("page.txt", "through the line on a first start");
  nerovik::testing::NginxOptions siteOptions;
  siteOptions.root = site.Path();
  nerovik::testing::NginxServer nginx(siteOptions);
  ASSERT_TRUE(nginx.Ready()) << nginx.ErrorLog();
  const std::uint16_t socksPort = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess microsocks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)});
  ASSERT_TRUE(microsocks.WaitListening(socksPort));

  nerovik::testing::FakePanel panelServer(FAKE_PANEL_SCRIPT);
  ASSERT_TRUE(panelServer.Ready());
  const std::string base = panelServer.BaseUrl();
  panel::testing::ConfigSigner signer;
  panelServer.Script(
      "/app.json",
      Json::array({{{"body", signer.signConfig({{"api_base", {base}}}).dump()}}}).dump());
  panelServer.AddAccount(
      Json{{"email", "first@example.com"},
           {"password", "first password"},
           {"info", {{"email", "first@example.com"}, {"uuid", "u-first"}, {"plan_id", 1}}},
           {"subscribe",
            {{"plan_id", 1},
             {"token", "first-token"},
             {"subscribe_url", base + "/api/v1/client/subscribe?token=first-token"}}}}
          .dump());
  // Rules naming the shipped lists, as subscriptions do.
  const std::string yaml =
      "proxies:\n"
      "  - {name: socks-line, type: socks5, server: 127.0.0.1, port: " +
      std::to_string(socksPort) +
      "}\n"
      "proxy-groups:\n"
      "  - {name: Proxy, type: select, proxies: [socks-line, DIRECT]}\n"
      "rules:\n"
      "  - GEOSITE,private,DIRECT\n"
      "  - GEOIP,CN,DIRECT,no-resolve\n"
      "  - MATCH,Proxy\n";
  panelServer.Script(
      "/api/v1/client/subscribe",
      Json::array({{{"body", yaml}, {"headers", {{"Content-Type", "text/yaml"}}}}}).dump());

  panel::BuildSettings settings = signer.panelAt(base);
  panel::overrideBuildSettings(&settings);

  // The settings a first start reads: the defaults, DNS and geodata URLs included.
  state::AppGlobalState global;
  global.init(12);
  const records::Config defaults = storage::defaultConfig();
  global.setConfig(std::make_shared<const records::Config>(defaults));
  platform::secretstore::FakeSecretStore secrets;
  FirstStartWithoutHelper helper;
  AppServices app(AppServices::Options{homeDir, NEROVIK_CORE_PATH, QStringLiteral("1.0.0"),
                                       QStringLiteral("Nerovik/1.0"), &secrets, &helper},
                  global);

  ASSERT_TRUE(panel::testing::finish(app.start(), 30'000)->value);
  for (const char* file : {"geoip.oskeldb", "GeoIP.dat", "GeoSite.dat", "ASN.mmdb"})
    EXPECT_GT(QFile(homeDir + "/" + file).size(), 0) << file;

  panel::testing::LogLines log;
  auto signedIn =
      panel::testing::finish(app.panelSession.signIn("first@example.com", "first password"));
  ASSERT_TRUE(signedIn->value) << signedIn->error.value_or("");
  ASSERT_TRUE(panel::testing::runUntil(
      [&] { return !log.lines.filter("panel: subscription imported").isEmpty(); }, 60'000))
      << log.lines.join('\n').toStdString();
  EXPECT_EQ(app.subscriptionLink.subscriptionError(), std::nullopt);
  EXPECT_EQ(app.providers.subscriptionImportError.value(), std::nullopt);
  ASSERT_EQ(app.providers.profiles.value().size(), 1u);

  app.providers.init.set(true);
  const auto connected = panel::testing::finish(app.connection.toggleConnection(), 30'000);
  ASSERT_TRUE(connected->value) << connected->error.value_or("");
  EXPECT_EQ(*connected->value, std::nullopt);
  const std::uint16_t mixedPort = defaults.patchDraylConfig.mixedPort;
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));
  EXPECT_EQ(nerovik::testing::Shell("curl -s --max-time 10 -x http://127.0.0.1:" +
                                    std::to_string(mixedPort) + " " + nginx.Url("/page.txt")),
            "through the line on a first start");

  auto stopping = app.coreClient.stop();
  panel::testing::finish(std::move(stopping));
  panel::overrideBuildSettings(nullptr);
}

}  // namespace
}  // namespace nerovik::control
