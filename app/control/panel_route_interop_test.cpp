// The panel reached through the real NerovikCore: the signed bootstrap configuration names a
// panel host that only the core resolves (an entry of its "hosts"), so the app's direct
// connection fails while the core's mixed port gets through. The app's services route every
// HTTP client of the process themselves; nothing here installs the routing by hand.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "app/control/app_services.h"
#include "app/control/core_settings_test_support.h"
#include "app/control/helper_authorization.h"
#include "app/panel/app_proxy.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::control {
namespace {

using records::Json;
using runtime::Millis;

class HelperRefused : public HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

constexpr const char* kPanelHost = "panel.nerovik.test";

TEST(PanelRouteInterop, APanelHostOnlyTheCoreResolvesIsReachedThroughItsMixedPort) {
  // The app's own lookup of the name must fail soon, also where the name server stays silent.
  qputenv("RES_OPTIONS", "timeout:1 attempts:1");
  int argc = 1;
  char name[] = "interop";
  char* argv[] = {name, nullptr};
  QCoreApplication qtApp(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-panel-route-home");

  nerovik::testing::FakePanel panelServer(FAKE_PANEL_SCRIPT);
  ASSERT_TRUE(panelServer.Ready());
  const std::string namedBase =
      std::string("http://") + kPanelHost + ":" + std::to_string(panelServer.Port());
  panel::testing::ConfigSigner signer;
  panelServer.Script(
      "/app.json",
      Json::array({{{"body", signer.signConfig(Json{{"api_base", {namedBase}}}).dump()}}}).dump());
  panelServer.Script("/api/v1/user/info", R"([{"body": {"data": {"id": 5}}}])");

  panel::BuildSettings settings;
  settings.configPublicKey = signer.publicKey();
  settings.remoteConfigUrls = {QString::fromStdString(panelServer.BaseUrl() + "/app.json")};
  settings.fallbackApiBases = {QString::fromStdString(namedBase)};
  panel::overrideBuildSettings(&settings);

  // The settings: a free mixed port, the core's DNS off and the panel's name in its hosts.
  const std::uint16_t mixedPort = nerovik::testing::FreePort();
  records::Config config = testing::loopbackSettings(mixedPort);
  config.patchDraylConfig.hosts.Set(kPanelHost, "127.0.0.1");
  records::Profile profile;
  profile.id = "own";
  profile.label = "own lines";
  config.profiles = {profile};
  config.currentProfileId = profile.id;
  state::AppGlobalState global;
  global.init(12);
  global.setConfig(std::make_shared<const records::Config>(config));

  platform::secretstore::FakeSecretStore secrets;
  HelperRefused helper;
  AppServices app(AppServices::Options{QString::fromStdString(home.Path()), NEROVIK_CORE_PATH,
                                       QStringLiteral("1.0.0"), QStringLiteral("Nerovik/1.0"),
                                       &secrets, &helper},
                  global);
  app.profileContent.save(profile,
                          "proxy-groups:\n"
                          "  - {name: Proxy, type: select, proxies: [DIRECT]}\n"
                          "rules:\n"
                          "  - MATCH,Proxy\n");
  ASSERT_TRUE(panel::testing::finish(app.start(), 30'000)->value);
  ASSERT_EQ(app.remoteConfig.apiBaseList(), QStringList{QString::fromStdString(namedBase)});

  // Disconnected, everything goes direct, and the name resolves nowhere.
  panel::testing::LogLines log;
  const QUrl infoUrl(QString::fromStdString(namedBase + "/api/v1/user/info"));
  const auto route = [&infoUrl] { return panel::appProxyFor(infoUrl).toStdString(); };
  EXPECT_EQ(route(), "DIRECT");
  auto offline = panel::testing::finish(app.panelClient.userInfo());
  EXPECT_FALSE(offline->value);
  EXPECT_EQ(log.count("direct connection failed"), 0);

  // Connected: the direct attempt fails and the core's mixed port carries the request.
  ASSERT_TRUE(panel::testing::finish(app.controller.updateRunningState(true), 30'000)->value);
  ASSERT_TRUE(nerovik::testing::WaitTcpListening(mixedPort));
  const std::string viaProxy = "PROXY localhost:" + std::to_string(mixedPort);
  EXPECT_EQ(route(), "DIRECT; " + viaProxy);
  const QString routeLine = QStringLiteral("panel host ") + kPanelHost +
                            ": direct connection failed, using the proxy for 10 min";
  auto first = panel::testing::finish(app.panelClient.userInfo());
  ASSERT_TRUE(first->value) << first->error.value_or("") << log.lines.join('\n').toStdString();
  EXPECT_EQ((*first->value)["id"], 5);
  EXPECT_EQ(log.count(routeLine), 1);
  Json seen = Json::parse(panelServer.Requests());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()["host"], namedBase.substr(7));

  // For ten minutes the host goes through the mixed port alone: no second direct attempt.
  EXPECT_EQ(route(), viaProxy);
  clock.advance(Millis(600'000));
  auto second = panel::testing::finish(app.panelClient.userInfo());
  ASSERT_TRUE(second->value) << second->error.value_or("");
  EXPECT_EQ(log.count(routeLine), 1);

  // Then direct first again: it fails again and is logged again.
  clock.advance(Millis(1'000));
  EXPECT_EQ(route(), "DIRECT; " + viaProxy);
  auto third = panel::testing::finish(app.panelClient.userInfo());
  ASSERT_TRUE(third->value) << third->error.value_or("");
  EXPECT_EQ(log.count(routeLine), 2);

  ASSERT_TRUE(panel::testing::finish(app.controller.updateRunningState(false), 30'000)->value);
  EXPECT_EQ(route(), "DIRECT");
  panel::testing::finish(app.coreClient.stop());
  for (int i = 0; i < 10; ++i) {
    clock.advance(Millis(30'000));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  panel::AppRouting::instance().clearDirectFailures();
  panel::overrideBuildSettings(nullptr);
  qunsetenv("RES_OPTIONS");
}

}  // namespace
}  // namespace nerovik::control
