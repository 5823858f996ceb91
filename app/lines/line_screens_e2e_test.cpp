// Home and Lines over the app's real services and the real NerovikCore: the Lines model lists
// the lines of the group the core reports, Home's strip follows the official import's failure,
// a line chosen on the page reaches the core through the controller (the group's choice moves
// after the debounce) and the recent lines, the page's delay test measures the lines through
// microsocks to a test page, and automatic selection hands the group to its automatic member
// and back.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <functional>
#include <string>

#include "app/control/app_services.h"
#include "app/control/core_settings_test_support.h"
#include "app/control/helper_authorization.h"
#include "app/core/groups.h"
#include "app/lines/line_screens.h"
#include "app/lines/lines_table_model.h"
#include "app/lines/recent_tray_lines.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/storage/blob_store.h"
#include "app/ui/ui_app.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/peer_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace nerovik::lines {
namespace {

using runtime::Millis;

class NoHelperService : public control::HelperAuthorization {
 public:
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    co_return records::AuthorizeCode::error;
  }
};

records::Config loopbackSettings() {
  return control::testing::loopbackSettings(nerovik::testing::FreePort());
}

QCoro::Task<> trackDone(QCoro::Task<> task, std::shared_ptr<bool> done) {
  co_await std::move(task);
  *done = true;
}

bool finished(QCoro::Task<> task) {
  auto done = std::make_shared<bool>(false);
  trackDone(std::move(task), done);
  return runtime::runUntil([&] { return *done; }, 30'000);
}

QStringList tableNames(LinesTableModel& table) {
  QStringList names;
  for (int row = 0; row < table.rowCount(); ++row)
    names << table.data(table.index(row), LinesTableModel::NameRole).toString();
  return names;
}

QString tableValue(LinesTableModel& table, const QString& name, int role) {
  for (int row = 0; row < table.rowCount(); ++row)
    if (table.data(table.index(row), LinesTableModel::NameRole).toString() == name)
      return table.data(table.index(row), role).toString();
  return {};
}

TEST(LineScreensE2E, PagesShowTheCoresLinesAndTheirChoiceReachesTheCore) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qtApp(argc, argv);
  runtime::ManualClock clock;
  nerovik::testing::TempDir home("nv-line-screens");
  const QString homeDir = QString::fromStdString(home.Path());

  // The peers: a microsocks server that both lines use, and behind it a test page that answers
  // after 30 ms (on loopback a measurement would otherwise round to 0 ms, which counts as no
  // answer).
  const std::uint16_t pagePort = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess page({"python3", "-c",
                                      "import http.server, time\n"
                                      "class Page(http.server.BaseHTTPRequestHandler):\n"
                                      "  def do_GET(self):\n"
                                      "    time.sleep(0.03)\n"
                                      "    self.send_response(204)\n"
                                      "    self.end_headers()\n"
                                      "  do_HEAD = do_GET\n"
                                      "http.server.HTTPServer(('127.0.0.1', " +
                                          std::to_string(pagePort) + "), Page).serve_forever()\n"});
  ASSERT_TRUE(page.WaitListening(pagePort));
  const std::uint16_t socksPort = nerovik::testing::FreePort();
  nerovik::testing::PeerProcess microsocks(
      {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(socksPort)});
  ASSERT_TRUE(microsocks.WaitListening(socksPort));

  state::AppGlobalState global;
  global.init(12);
  records::Config settings = loopbackSettings();
  settings.appSetting.testUrl = "http://127.0.0.1:" + std::to_string(pagePort) + "/generate_204";
  global.setConfig(std::make_shared<const records::Config>(settings));
  platform::secretstore::FakeSecretStore secrets;
  NoHelperService helper;
  control::AppServices app(
      control::AppServices::Options{homeDir, NEROVIK_CORE_PATH, QStringLiteral("1.0.0"),
                                    QStringLiteral("Nerovik/1.0"), &secrets, &helper},
      global);
  auto& providers = app.providers;

  // A stored profile with two lines (Chinese and English names) in a select group.
  const std::string port = std::to_string(socksPort);
  const std::string yaml =
      "proxies:\n"
      "  - {name: \"香港 01\", type: socks5, server: 127.0.0.1, port: " +
      port + "}\n" + "  - {name: \"Japan 02\", type: socks5, server: 127.0.0.1, port: " + port +
      "}\n" +
      "proxy-groups:\n"
      "  - {name: Proxy, type: select, proxies: [\"香港 01\", \"Japan 02\", Auto, DIRECT]}\n"
      "  - {name: Auto, type: url-test, proxies: [\"Japan 02\", \"香港 01\"], url: \"" +
      settings.appSetting.testUrl +
      "\", interval: 3600}\n"
      "rules:\n"
      "  - MATCH,Proxy\n";
  records::Profile profile;
  profile.id = "p1";
  providers.putProfile(app.profileContent.save(profile, QByteArray::fromStdString(yaml)));
  providers.currentProfileId.set(std::optional<std::string>("p1"));

  ui::UiApp ui(nullptr);
  storage::BlobStore blobs(homeDir, app.preferences);
  desktop::RecentTrayLines recent(app.preferences.instance());
  int recentChanges = 0;
  const auto recentFollow = recent.onChanged([&] { ++recentChanges; });
  LineScreens screens(app, ui, blobs, LineScreens::appShell(ui, recent));
  EXPECT_FALSE(screens.lines().hasLines());  // nothing before the core reports its groups

  ASSERT_TRUE(finished([&]() -> QCoro::Task<> {
    auto connecting = app.coreClient.waitConnected();
    co_await std::move(connecting);
    auto init = app.controller.initCore();
    co_await std::move(init);
  }()));
  auto& table = *static_cast<LinesTableModel*>(screens.lines().table());
  ASSERT_TRUE(screens.lines().hasLines());
  EXPECT_EQ(tableNames(table), (QStringList{"香港 01", "Japan 02"}));  // DIRECT is no line
  EXPECT_EQ(tableValue(table, "香港 01", LinesTableModel::SelectedRole), "true");
  EXPECT_EQ(screens.home().currentLine().value("name").toString(), "香港 01");

  // A failed import of the official subscription shows on Home's strip until one succeeds.
  EXPECT_FALSE(screens.home().subscriptionError()->shown());
  app.subscriptionLink.setSubscriptionError(QStringLiteral("订阅地址无效"));
  EXPECT_TRUE(screens.home().subscriptionError()->shown());
  EXPECT_EQ(screens.home().subscriptionError()->text(), QStringLiteral("订阅地址无效"));
  app.subscriptionLink.setSubscriptionError(std::nullopt);
  EXPECT_FALSE(screens.home().subscriptionError()->shown());

  // The page's delay test measures both lines through the core, microsocks and nginx.
  screens.lines().testLatency();
  ASSERT_TRUE(runtime::runUntil(
      [&] {
        return !screens.lines().testing() &&
               tableValue(table, "香港 01", LinesTableModel::LatencyUnitRole) == "ms" &&
               tableValue(table, "Japan 02", LinesTableModel::LatencyUnitRole) == "ms";
      },
      30'000))
      << tableValue(table, "香港 01", LinesTableModel::LatencyTextRole).toStdString() << " | "
      << tableValue(table, "Japan 02", LinesTableModel::LatencyTextRole).toStdString();
  EXPECT_EQ(screens.home().currentLine().value("latencyUnit").toString(), "ms");

  // A tap on a row: written into the profile at once, on the core after the debounce.
  screens.lines().choose("Japan 02");
  ASSERT_TRUE(runtime::runUntil(
      [&] { return tableValue(table, "Japan 02", LinesTableModel::SelectedRole) == "true"; }));
  EXPECT_EQ(*providers.currentProfile()->selectedMap.Find("Proxy"), "Japan 02");
  EXPECT_EQ(ui.toasts()->message(), QStringLiteral("已切换到 Japan 02"));
  // The recent lines the tray shares hear of it at once, and keep it in the preferences.
  EXPECT_EQ(recentChanges, 1);
  EXPECT_EQ(recent.load(), std::vector<std::string>{"Japan 02"});
  EXPECT_EQ(desktop::RecentTrayLines(app.preferences.instance()).load(),
            std::vector<std::string>{"Japan 02"});
  clock.advance(Millis(600));
  ASSERT_TRUE(runtime::runUntil([&] {
    const auto group = core::mainGroup(providers.groups.value());
    return group && group->now == "Japan 02";
  }));
  EXPECT_EQ(screens.home().currentLine().value("name").toString(), "Japan 02");
  const QVariantList frequent = screens.home().frequentLines();
  ASSERT_EQ(frequent.size(), 1);  // the other line; the chosen one is current
  EXPECT_EQ(frequent[0].toMap().value("name").toString(), "香港 01");

  // Automatic selection: on, the group uses its automatic member, whose pick is the current
  // line; off again, the group keeps the line the pick was using.
  ASSERT_TRUE(screens.lines().autoSelectShown());
  screens.lines().toggleAutoSelect();
  ASSERT_TRUE(runtime::runUntil([&] { return screens.lines().autoSelect(); }));
  EXPECT_EQ(*providers.currentProfile()->selectedMap.Find("Proxy"), "Auto");
  clock.advance(Millis(600));
  ASSERT_TRUE(runtime::runUntil([&] {
    const auto group = core::mainGroup(providers.groups.value());
    return group && group->now == "Auto";
  }));
  std::string picked;
  for (const auto& group : providers.groups.value())
    if (group.name == "Auto" && group.now) picked = *group.now;
  ASSERT_FALSE(picked.empty());
  EXPECT_EQ(tableValue(table, QString::fromStdString(picked), LinesTableModel::SelectedRole),
            "true");
  EXPECT_EQ(screens.home().currentLine().value("name").toString(), QString::fromStdString(picked));
  screens.lines().toggleAutoSelect();
  ASSERT_TRUE(runtime::runUntil([&] { return !screens.lines().autoSelect(); }));
  EXPECT_EQ(*providers.currentProfile()->selectedMap.Find("Proxy"), picked);
  clock.advance(Millis(600));
  ASSERT_TRUE(runtime::runUntil([&] {
    const auto group = core::mainGroup(providers.groups.value());
    return group && group->now == picked;
  }));

  auto stopping = app.coreClient.stop();
  runtime::runUntil([&] { return !app.coreClient.isConnected(); });
  for (int i = 0; i < 10; ++i) {
    clock.advance(Millis(1'000));
    QCoreApplication::processEvents();
  }
}

}  // namespace
}  // namespace nerovik::lines
