// The e-mail reminders panel under Xvfb against the fake panel: a tapped switch moves at once,
// sends its one member, and a refused change comes back with the panel's message.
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
#include "app/screens/account/reminder_settings_model.h"
#include "app/storage/credential_store.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_test_display.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::account {
namespace {

// Serves the one address in base, which is set once the fake panel has started, and names no other
// to move on to.
class ReminderBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Runs the real client, session, settings and model against a scripted panel: the expiry change is
// accepted after a delay, then the traffic change is refused, and at the end the bodies the panel
// received are compared.
TEST(ReminderSettingsUiTest, SwitchesMoveAtOnceAndARefusalComesBack) {
  ASSERT_NE(ui::testGuiApp(), nullptr) << "Xvfb is missing (package xvfb)";
  ui::UiApp ui(nullptr);
  ui.texts()->setLanguage("en");
  QFont font;
  font.setFamilies(ui.theme()->fontFamilies());
  QGuiApplication::setFont(font);
  nerovik::testing::FakePanel fake(FAKE_PANEL_SCRIPT);
  // Expiry starts off and traffic on, so the two taps send true and false, and a traffic switch
  // restored to true can be told from the false that was sent.
  fake.AddAccount(R"({"email": "a@x.test", "password": "pw",
                      "info": {"email": "a@x.test", "remind_expire": 0, "remind_traffic": 1}})");
  QTemporaryDir home;
  storage::PreferencesStore preferences(home.path());
  platform::secretstore::FakeSecretStore secrets;
  storage::CredentialStore credentials(preferences, secrets);
  ReminderBase base;
  base.base = QString::fromStdString(fake.BaseUrl());
  panel::PanelClient client(base, credentials, [] { return QStringLiteral("agent"); });
  panel::PanelNotifier session(client, credentials, preferences);
  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "pw"))->value);
  ReminderSettings settings(client, session);
  QStringList toasts;
  ReminderSettingsModel model(settings, session, [&](const QString& text) { toasts << text; });

  QQmlEngine engine;
  ui::registerUiModule(engine);
  engine.rootContext()->setContextProperty("reminders", &model);
  QQmlComponent component(&engine);
  component.setData(
      "import QtQuick\nimport Nerovik.Ui\nWindow { width: 420; height: 200; visible: true;"
      " color: Ui.theme.background; ReminderSettingsPanel { x: 20; y: 20; width: 380;"
      " model: reminders } }",
      QUrl());
  std::unique_ptr<QObject> root(component.create());
  ASSERT_TRUE(root) << component.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 10000));
  // Searches the item tree afresh on each call, because a rows change may replace the delegates
  // and leave an earlier pointer dangling. Index 0 is expiry and 1 is traffic, as in rows().
  const auto switches = [&] {
    QList<QQuickItem*> found;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->objectName() == "reminderSwitch") found << item;
      for (QQuickItem* child : item->childItems())
        walk(child);
    };
    walk(window->contentItem());
    return found;
  };
  ASSERT_EQ(switches().size(), 2);
  EXPECT_FALSE(switches()[0]->property("value").toBool());
  EXPECT_TRUE(switches()[1]->property("value").toBool());
  window->grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/reminders-en-light.png"));

  // The first change succeeds after 0.4 s; the second gets a 400 whose message has to become the
  // toast. The delay leaves time to look at the switch while the request is open.
  fake.Script("/api/v1/user/update", R"([{"delay": 0.4, "body": {"data": true}},
                                        {"status": 400, "body": {"message": "refused"}}])");
  const auto tap = [&](QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  };
  tap(switches()[0]);
  // 50 ms is well under the 400 ms answer delay, so the next checks run while the change is still
  // in flight.
  QTest::qWait(50);
  EXPECT_TRUE(switches()[0]->property("value").toBool());  // at once, before the answer
  tap(switches()[0]);                                      // disabled while sent: ignored
  // The traffic tap waits for the expiry change to end, which keeps the two scripted answers
  // matched to their requests.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !settings.updating(ReminderKind::expire); }, 5000));
  tap(switches()[1]);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !toasts.isEmpty(); }, 5000));
  EXPECT_EQ(toasts, QStringList{"refused"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return switches()[1]->property("value").toBool(); }, 2000));
  // The traffic refusal must leave the accepted expiry value alone.
  EXPECT_TRUE(switches()[0]->property("value").toBool());
  window->grabWindow().save(QStringLiteral(NEROVIK_SCREENSHOT_DIR "/reminders-en-after.png"));
  std::vector<nlohmann::json> bodies;
  for (const auto& request : nlohmann::json::parse(fake.Requests())) {
    if (request["path"] == "/api/v1/user/update") {
      bodies.push_back(nlohmann::json::parse(std::string(request["body"])));
    }
  }
  // Exactly two bodies show that the tap made during the send produced no request; each holds one
  // member, so the untouched reminder was not sent along.
  EXPECT_EQ(bodies,
            (std::vector<nlohmann::json>{{{"remind_expire", true}}, {{"remind_traffic", false}}}));
  // The window goes while the model and engine it uses still exist, and the event loop then
  // settles before the locals are destroyed.
  root.reset();
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::account
