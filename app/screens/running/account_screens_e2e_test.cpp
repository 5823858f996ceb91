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
#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/records/enums.h"
#include "app/runtime/settle.h"
#include "app/screens/running/account_screens.h"
#include "app/state/startup_signal.h"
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

// Runs of the app over one home directory: the newest notice pops up when Home first shows
// after start-up, once per account and run, and not again in the next run while unchanged.
TEST(AccountScreensE2E, NewestNoticePopsUpOncePerAccountAndRun) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qtApp(argc, argv);
  QTemporaryDir home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  fakePanel.AddAccount(R"({"email": "a@x.test", "password": "pw",
      "info": {"email": "a@x.test", "uuid": "u-a"}, "subscribe": {"plan_id": 0}})");
  const auto publish = [&](int id) {
    fakePanel.Script("/api/v1/user/notice/fetch", R"([{"body": {"data": [{"id": )" +
                                                      std::to_string(id) +
                                                      R"(, "title": "T", "content": "c"}]}}])");
  };
  publish(9);
  state::markStartupReady();

  platform::secretstore::FakeSecretStore secrets;
  storage::PreferencesStore preferences(home.path());
  storage::BlobStore blobs(home.path(), preferences);
  storage::CredentialStore credentials(preferences, secrets);
  FixedPanelBase base(QString::fromStdString(fakePanel.BaseUrl()));
  panel::PanelClient client{base, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "pw"))->value);

  // One run: its lists, screens and the ids of the notices that popped up.
  const auto run = [&](int homeShows) {
    panel::PanelLists lists(client, session);
    ui::UiApp ui(nullptr);
    AccountScreens screens(
        {client, session, preferences, blobs, QStringLiteral("1"), nullptr, &lists.popupNotice()},
        ui);
    std::vector<qlonglong> popped;
    QObject::connect(&screens.notices(), &NoticesPageModel::popup, [&](const QVariantMap& notice) {
      popped.push_back(notice["id"].toLongLong());
    });
    for (int i = 0; i < homeShows; ++i) {
      screens.notices().homeShown();
      panel::testing::runUntil([&] { return !popped.empty(); }, 3000);
    }
    runtime::settleEventLoop();
    return popped;
  };
  EXPECT_EQ(run(2), (std::vector<qlonglong>{9}));
  const auto seen = loadSeenNotice(preferences.instance());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->id, 9);
  EXPECT_EQ(run(1), (std::vector<qlonglong>{}));  // seen minutes ago
  publish(10);
  EXPECT_EQ(run(1), (std::vector<qlonglong>{10}));
}

// "Change password" from the Me row: a short password toasts on the open form without a
// request; the right one changes it, closes the form and keeps this installation signed in.
TEST(AccountScreensE2E, ChangePasswordFromTheMePage) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qtApp(argc, argv);
  QTemporaryDir home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  fakePanel.AddAccount(R"({"email": "a@x.test", "password": "old password",
      "info": {"email": "a@x.test", "uuid": "u-a"}, "subscribe": {"plan_id": 0}})");
  platform::secretstore::FakeSecretStore secrets;
  storage::PreferencesStore preferences(home.path());
  storage::BlobStore blobs(home.path(), preferences);
  storage::CredentialStore credentials(preferences, secrets);
  FixedPanelBase base(QString::fromStdString(fakePanel.BaseUrl()));
  panel::PanelClient client{base, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
  ui::UiApp ui(nullptr);
  AccountScreens screens({client, session, preferences, blobs, QStringLiteral("1")}, ui);
  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "old password"))->value);

  ChangePasswordPanel& form = screens.password();
  EXPECT_FALSE(form.isOpen());
  screens.me().tapRow("password");
  ASSERT_TRUE(form.isOpen());
  const struct {
    const char* current;
    const char* next;
    const char* confirmation;
    const char* toast;  // part of the error toast
  } refused[] = {
      {"old password", "short", "short", "8"},
      {"old password", "new password", "new passw0rd", "不一致"},  // "do not match"
      {"wrong", "new password", "new password", "旧密码有误"},     // the panel's own words
  };
  for (const auto& r : refused) {
    form.submit(r.current, r.next, r.confirmation);
    ASSERT_TRUE(panel::testing::runUntil([&] { return !form.saving(); }));
    runtime::settleEventLoop();
    EXPECT_TRUE(form.isOpen()) << r.next;
    EXPECT_TRUE(ui.toasts()->error()) << r.next;
    EXPECT_TRUE(ui.toasts()->message().contains(QString::fromUtf8(r.toast)))
        << ui.toasts()->message().toStdString();
  }
  EXPECT_EQ(fakePanel.Requests().find("\"new passw0rd\""), std::string::npos);

  form.submit("old password", "new password", "new password");
  ASSERT_TRUE(panel::testing::runUntil([&] { return !form.isOpen(); }));
  runtime::settleEventLoop();
  EXPECT_FALSE(ui.toasts()->error());
  EXPECT_EQ(ui.toasts()->icon(), QStringLiteral("lock"));
  EXPECT_EQ(session.state().status, records::AuthStatus::loggedIn);
}

}  // namespace
}  // namespace nerovik::account
