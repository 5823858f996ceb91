// The account screens as the running app makes them, over a panel session signed in to the fake
// panel: the pages reach their models, the notices' unread mark drives the shell's dot, and the
// banner, the desktop reminder and the Me page follow the signed-in account.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/running/account_screens.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "app/storage/preferences_store.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "platform/notifications/fake_notifier.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::account {
namespace {

class FixedPanelBase final : public panel::ApiBaseSource {
 public:
  explicit FixedPanelBase(QString base) : base_(std::move(base)) {}
  QCoro::Task<QString> currentApiBase() override { co_return QString(base_); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }

 private:
  QString base_;
};

TEST(AccountScreensE2E, PagesBannerAndNoticeDotFollowTheSignedInAccount) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qtApp(argc, argv);
  QTemporaryDir home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  // The plan ends in a day and a half: Home warns.
  const qint64 expiry = QDateTime::currentSecsSinceEpoch() + 36 * 3600;
  fakePanel.AddAccount(R"({"email": "a@x.test", "password": "pw",
      "info": {"email": "a@x.test", "uuid": "u-a", "remind_expire": 0, "remind_traffic": 0},
      "subscribe": {"expired_at": )" +
                       std::to_string(expiry) +
                       R"(, "plan_id": 1, "transfer_enable": 107374182400, "u": 0, "d": 0}})");
  fakePanel.Script("/api/v1/user/notice/fetch", R"([{"body": {"data": [
      {"id": 9, "title": "New", "content": "hello", "created_at": 1800000000}]}}])");

  platform::secretstore::FakeSecretStore secrets;
  storage::PreferencesStore preferences(home.path());
  storage::BlobStore blobs(home.path(), preferences);
  storage::CredentialStore credentials(preferences, secrets);
  FixedPanelBase base(QString::fromStdString(fakePanel.BaseUrl()));
  panel::PanelClient client{base, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
  ui::UiApp ui(nullptr);
  QQmlEngine engine;

  ::platform::notifications::FakeNotifier notifier;
  AccountScreens screens({client, session, preferences, blobs, QStringLiteral("1.2.3"), &notifier},
                         ui);
  screens.exposeTo(engine);
  EXPECT_EQ(engine.rootContext()->contextProperty("meScreen").value<QObject*>(), &screens.me());
  EXPECT_EQ(engine.rootContext()->contextProperty("noticesScreen").value<QObject*>(),
            &screens.notices());
  EXPECT_TRUE(screens.banner().warnings().isEmpty());

  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "pw"))->value);
  EXPECT_EQ(screens.me().email(), QStringLiteral("a@x.test"));
  // Signing in loads the notices; the newest is unread until opened.
  ASSERT_TRUE(panel::testing::runUntil([&] { return screens.notices().view() == "data"; }))
      << screens.notices().view().toStdString() << " " << fakePanel.Requests();
  EXPECT_TRUE(ui.session()->property("unseenNotice").toBool());
  ASSERT_TRUE(panel::testing::runUntil([&] { return !screens.banner().warnings().isEmpty(); }));
  // The plan's last day reaches the desktop once, however often the account is read again.
  ASSERT_TRUE(panel::testing::runUntil([&] { return !notifier.shown.empty(); }));
  session.restore();
  screens.banner().shown();
  runtime::settleEventLoop();
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_NE(notifier.shown[0].title.find("到期"), std::string::npos)  // "expires", in Chinese
      << notifier.shown[0].title;

  ASSERT_TRUE(panel::testing::finish(session.signOut())->value);
  EXPECT_TRUE(screens.banner().warnings().isEmpty());
  EXPECT_FALSE(ui.session()->property("unseenNotice").toBool());  // no notices signed out
  EXPECT_EQ(screens.me().email(), QString());

  // Signed in again, the unread notice shows its dot until opened.
  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "pw"))->value);
  ASSERT_TRUE(
      panel::testing::runUntil([&] { return ui.session()->property("unseenNotice").toBool(); }));
  screens.notices().openRow(9);
  EXPECT_FALSE(ui.session()->property("unseenNotice").toBool());
  runtime::settleEventLoop();
}

}  // namespace
}  // namespace nerovik::account
