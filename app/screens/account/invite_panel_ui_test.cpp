// The invite panel under Xvfb against the fake panel: the figures, the range toast before any
// request, and a transfer that sends its cents.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/account/invite_panel_model.h"
#include "app/storage/credential_store.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::account {
namespace {

// Serves one fixed address, set once the fake panel is running. nextApiBase() returns none, so
// there is no other address to move on to.
class InviteBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Collects the item itself and everything below it, depth first. childItems() follows the visual
// tree, which can differ from the QObject tree that findChildren() searches.
QList<QQuickItem*> named(QQuickItem* item, const QString& name) {
  QList<QQuickItem*> found;
  if (item->objectName() == name) found << item;
  for (QQuickItem* child : item->childItems())
    found << named(child, name);
  return found;
}

// Runs the real client and model against scripted answers, shows the panel in a window, then
// drives the model directly instead of clicking.
TEST(InvitePanelUiTest, FiguresRangeToastAndATransfer) {
  ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
  ui::UiApp ui(nullptr);
  // The expected texts below are English.
  ui.texts()->setLanguage("en");
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  nerovik::testing::FakePanel fake(FAKE_PANEL_SCRIPT);
  fake.AddAccount(R"({"email": "a@x.test", "password": "pw", "info": {"email": "a@x.test"}})");
  // The list is registered, total, pending, rate, available. 1234 cents available sets the upper
  // limit of 12.34 for the transfers below.
  fake.Script(
      "/api/v1/user/invite/fetch",
      R"([{"body": {"data": {"codes": [{"code": "NV7Q2K"}], "stat": [3, 1250, 0, 20, 1234]}}}])");
  // A first-level share of 50 turns the rate of 20 into 20 * 50 / 100 = 10 percent, the figure
  // expected in the description.
  fake.Script(
      "/api/v1/user/comm/config",
      R"([{"body": {"data": {"commission_distribution_enable": 1, "commission_distribution_l1": 50}}}])");
  // No domain here, so the copied link has to be built from the site address and the code.
  fake.Script("/api/v1/user/invite-domain/fetch", R"([{"body": {"data": {}}}])");
  fake.Script("/api/v1/user/transfer", R"([{"body": {"data": true}}])");
  QTemporaryDir home;
  storage::PreferencesStore preferences(home.path());
  platform::secretstore::FakeSecretStore secrets;
  storage::CredentialStore credentials(preferences, secrets);
  InviteBase base;
  base.base = QString::fromStdString(fake.BaseUrl());
  panel::PanelClient client(base, credentials, [] { return QStringLiteral("agent"); });
  panel::PanelNotifier session(client, credentials, preferences);
  // The model starts loading in its constructor, so the sign-in is finished before it is made.
  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "pw"))->value);

  // The model's actions capture these by reference, so they are declared before it and outlive it.
  QStringList toasts;
  QStringList copied;
  int accountRefreshes = 0;
  InvitePanelModel model(
      client, QStringLiteral("https://panel.example"),
      {[&](const QString& text, bool) { toasts << text; },
       [&](const QString& text) { copied << text; }, [&] { ++accountRefreshes; }});
  // The wait keeps the event loop running, which the load needs to finish.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.view() == "data"; }, 5000));
  EXPECT_TRUE(model.description().contains("you earn 10% of the order"));

  QQmlEngine engine;
  ui::registerUiModule(engine);
  // Set before the component is created, because its `model: invite` binding looks the name up
  // then.
  engine.rootContext()->setContextProperty("invite", &model);
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Nerovik.Ui\nWindow { width: 420; height: 420; visible: true;"
      " color: Ui.theme.card; InvitePanel { x: 20; y: 20; width: 380; model: invite } }",
      QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  // An unexposed window may not have drawn anything yet, and the tiles and the screenshot are read
  // from it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
  QTest::qWait(100);
  EXPECT_EQ(named(window->contentItem(), "inviteTile").size(), 4);
  window->grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/invite-en-light.png"));

  model.copyLink();
  EXPECT_EQ(copied, QStringList{"https://panel.example/#/register?code=NV7Q2K"});
  // One cent too much. The refusal comes before any wait, so its toast can be checked at once.
  model.transfer("12.35");
  EXPECT_EQ(toasts.last(), QStringLiteral("Enter an amount between 0.01 and ¥12.34"));
  model.transfer("12.34");
  // Refreshing the account is the last step of a transfer, so the success toast has been given by
  // then.
  ASSERT_TRUE(QTest::qWaitFor([&] { return accountRefreshes == 1; }, 5000));
  EXPECT_EQ(toasts.last(), QStringLiteral("¥12.34 moved to your balance"));
  std::vector<nlohmann::json> bodies;
  for (const auto& request : nlohmann::json::parse(fake.Requests())) {
    if (request["path"] == "/api/v1/user/transfer") {
      bodies.push_back(nlohmann::json::parse(std::string(request["body"])));
    }
  }
  // Exactly one body: the refused 12.35 sent nothing, and 12.34 went out as the whole number 1234.
  EXPECT_EQ(bodies, (std::vector<nlohmann::json>{{{"transfer_amount", 1234}}}));
  // The transfer began a reload; it is awaited so that no request is pending when the objects go.
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.view() == "data"; }, 5000));
  // The window goes first, while the engine and the model it is bound to still exist, and the loop
  // then settles what is left.
  root.reset();
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::account
