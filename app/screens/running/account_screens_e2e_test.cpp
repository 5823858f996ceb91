// The account screens as the running app makes them, over a panel session signed in to the fake
// panel: the pages reach their models, the notices' unread mark drives the shell's dot, and the
// banner, the desktop reminder and the Me page follow the signed-in account. The Me page's
// settings rows over the app's services reach the autostart entry, the desktop proxy, the helper
// service, the theme, the language, the preferences file and the bootstrap configuration.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/control/app_services.h"
#include "app/control/helper_authorization.h"
#include "app/control/session_panel_operations.h"
#include "app/desktop/desktop_system_proxy.h"
#include "app/desktop/running_sync.h"
#include "app/panel/api_base_source.h"
#include "app/panel/build_settings.h"
#include "app/panel/config_signer_test_support.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/panel/remote_config_service.h"
#include "app/profiles/official_profile.h"
#include "app/records/enums.h"
#include "app/runtime/settle.h"
#include "app/screens/running/account_screens.h"
#include "app/screens/running/settings_follower.h"
#include "app/shell/external_url.h"
#include "app/shell/ui_language.h"
#include "app/signin/account_refresh.h"
#include "app/state/app_actions.h"
#include "app/state/provider_delay_state.h"
#include "app/state/proxy_state.h"
#include "app/state/startup_signal.h"
#include "app/state/system_proxy.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "app/storage/delay_cache.h"
#include "app/storage/preferences_store.h"
#include "app/ui/ui_app.h"
#include "app/ui/ui_session.h"
#include "app/ui/ui_texts.h"
#include "app/ui/ui_theme.h"
#include "app/update/installer_launcher.h"
#include "app/update/update_dialog_model.h"
#include "platform/autostart/autostart.h"
#include "platform/elevation/fake_elevation.h"
#include "platform/notifications/fake_notifier.h"
#include "platform/secretstore/fake_secret_store.h"
#include "platform/systemproxy/fake_system_proxy.h"
#include "platform/urlopener/fake_url_opener.h"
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

// The GUI application the screens need, drawing offscreen.
struct OffscreenApp {
  bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[4] = "e2e";
  char* argv[2] = {name, nullptr};
  QGuiApplication app{argc, argv};
};

// The offscreen application and a panel session over the fake panel, signed in to a plain
// account ("a@x.test", no plan), in a home of its own.
struct SignedInSession {
  SignedInSession() {
    fakePanel.AddAccount(R"({"email": "a@x.test", "password": "pw",
        "info": {"email": "a@x.test", "uuid": "u-a"}, "subscribe": {"plan_id": 0}})");
  }
  // The one notice the panel lists from now on, answered after `delaySeconds`.
  void publishNotice(int id, double delaySeconds = 0) {
    fakePanel.Script("/api/v1/user/notice/fetch", R"([{"delay": )" + std::to_string(delaySeconds) +
                                                      R"(, "body": {"data": [{"id": )" +
                                                      std::to_string(id) +
                                                      R"(, "title": "T", "content": "c"}]}}])");
  }
  bool signIn() {
    return panel::testing::finish(session.signIn("a@x.test", "pw"))->value.value_or(false);
  }

  OffscreenApp qt;
  QTemporaryDir home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  platform::secretstore::FakeSecretStore secrets;
  storage::PreferencesStore preferences{home.path()};
  storage::BlobStore blobs{home.path(), preferences};
  storage::CredentialStore credentials{preferences, secrets};
  FixedPanelBase base{QString::fromStdString(fakePanel.BaseUrl())};
  panel::PanelClient client{base, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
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
  SignedInSession rig;
  rig.publishNotice(9);
  state::markStartupReady();
  ASSERT_TRUE(rig.signIn());
  panel::PanelClient& client = rig.client;
  panel::PanelNotifier& session = rig.session;
  storage::PreferencesStore& preferences = rig.preferences;
  storage::BlobStore& blobs = rig.blobs;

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
  rig.publishNotice(10);
  EXPECT_EQ(run(1), (std::vector<qlonglong>{10}));
}

// The screens go while their pop-up check waits: first for start-up, then for the newest notice.
// The check ends without touching them (the sanitizers see any use of the gone screens) and
// marks nothing seen.
TEST(AccountScreensE2E, APopupCheckOutlivingTheScreensEndsWithoutThem) {
  SignedInSession rig;
  rig.publishNotice(9, /*delaySeconds=*/0.5);
  ASSERT_TRUE(rig.signIn());
  panel::PanelClient& client = rig.client;
  panel::PanelNotifier& session = rig.session;
  storage::PreferencesStore& preferences = rig.preferences;
  storage::BlobStore& blobs = rig.blobs;
  panel::PanelLists lists(client, session);
  ui::UiApp ui(nullptr);
  const auto screensShowingHome = [&] {
    auto screens = std::make_unique<AccountScreens>(
        AccountScreens::Sources{client, session, preferences, blobs, QStringLiteral("1"), nullptr,
                                &lists.popupNotice()},
        ui);
    screens->notices().homeShown();
    return screens;
  };

  // CTest runs each case in a process of its own: nothing has marked start-up ready yet.
  screensShowingHome().reset();
  state::markStartupReady();
  runtime::settleEventLoop();
  EXPECT_FALSE(lists.popupNotice().loading()) << "no fetch for screens that are gone";

  auto screens = screensShowingHome();
  ASSERT_TRUE(lists.popupNotice().loading());
  screens.reset();
  ASSERT_TRUE(panel::testing::runUntil([&] { return !lists.popupNotice().loading(); }));
  runtime::settleEventLoop();
  ASSERT_TRUE(lists.popupNotice().value().has_value());
  EXPECT_FALSE(loadSeenNotice(preferences.instance()).has_value());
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

QVariantMap meRowOf(MePageModel& me, const QString& key) {
  for (const QVariant& section : me.sections()) {
    for (const QVariant& row : section.toMap()["rows"].toList()) {
      if (row.toMap()["key"] == key) return row.toMap();
    }
  }
  return {};
}

std::vector<std::string> panelBodiesSentTo(nerovik::testing::FakePanel& fakePanel,
                                           const char* path) {
  std::vector<std::string> bodies;
  for (const auto& request : nlohmann::json::parse(fakePanel.Requests())) {
    if (request["path"] == path) bodies.push_back(request["body"]);
  }
  return bodies;
}

// The Me page's account rows over the fake panel: the next period after its confirmation, the
// subscription refresh (one at a time), the devices, reminders and invite panels, and the web
// dashboard with what the panel answers for its address.
TEST(AccountScreensE2E, MeRowsReachThePanel) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qtApp(argc, argv);
  shell::setUiLanguage(QStringLiteral("en"));
  QTemporaryDir home;
  nerovik::testing::FakePanel fakePanel{FAKE_PANEL_SCRIPT};
  // Every byte of the plan used, and the panel allows starting the next period.
  fakePanel.AddAccount(R"({"email": "a@x.test", "password": "pw",
      "info": {"email": "a@x.test", "uuid": "u-a", "remind_expire": 0, "remind_traffic": 0},
      "subscribe": {"plan_id": 1, "transfer_enable": 1073741824, "u": 536870912,
                    "d": 536870912, "allow_new_period": 1, "alive_ip": 2, "device_limit": 3}})");
  fakePanel.Script("/api/v1/user/devices", R"([{"body": {"data": {"online_count": 2, "limit": 3,
      "devices": [{"ip": "203.0.113.7", "device": "Laptop", "online": 1}]}}}])");
  fakePanel.Script("/api/v1/user/invite/fetch",
                   R"([{"body": {"data": {"codes": [{"code": "NV7Q2K"}],
                                           "stat": [3, 1250, 0, 20, 800]}}}])");
  fakePanel.Script("/api/v1/user/comm/config", R"([{"body": {"data": {}}}])");
  fakePanel.Script("/api/v1/user/invite-domain/fetch", R"([{"body": {"data": {}}}])");

  platform::secretstore::FakeSecretStore secrets;
  storage::PreferencesStore preferences(home.path());
  storage::BlobStore blobs(home.path(), preferences);
  storage::CredentialStore credentials(preferences, secrets);
  FixedPanelBase base(QString::fromStdString(fakePanel.BaseUrl()));
  panel::PanelClient client{base, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
  int imports = 0;
  signin::AccountRefresh refresh(
      session,
      std::make_shared<std::function<QCoro::Task<>(const panel::UserSubscription&)>>(
          [&](const panel::UserSubscription&) -> QCoro::Task<> {
            ++imports;
            co_return;
          }),
      {});
  platform::urlopener::FakeUrlOpener browser;
  ui::UiApp ui(nullptr);
  AccountScreens screens({client, session, preferences, blobs, QStringLiteral("1"), nullptr,
                          nullptr, [] { return QStringLiteral("https://panel.example"); }, &refresh,
                          [&](const QString& url) {
                            return shell::openUrlText(url, shell::BrowserLaunch{nullptr, &browser});
                          }},
                         ui);
  ASSERT_TRUE(panel::testing::finish(session.signIn("a@x.test", "pw"))->value);
  MePageModel& me = screens.me();
  MeRowPanels& rows = screens.rowPanels();

  // The invite row carries the user's commission rate once the invite data arrived.
  ASSERT_TRUE(panel::testing::runUntil(
      [&] { return meRowOf(me, "invite")["highlight"] == QStringLiteral("20% back per order"); }));

  // The next period: declined, nothing is sent; confirmed, the traffic is new and the row goes.
  ASSERT_FALSE(meRowOf(me, "newPeriod").isEmpty());
  me.tapRow("newPeriod");
  EXPECT_EQ(rows.question()["confirmLabel"], QStringLiteral("Start"));
  rows.answer(false);
  EXPECT_TRUE(rows.question().isEmpty());
  me.tapRow("newPeriod");
  rows.answer(true);
  ASSERT_TRUE(panel::testing::runUntil([&] { return meRowOf(me, "newPeriod").isEmpty(); }));
  runtime::settleEventLoop();
  EXPECT_EQ(panelBodiesSentTo(fakePanel, "/api/v1/user/newPeriod"), std::vector<std::string>{""});
  EXPECT_EQ(ui.toasts()->message(), QStringLiteral("New period started, traffic reset"));
  EXPECT_EQ(ui.toasts()->icon(), QStringLiteral("data_usage"));
  const QVariantMap trafficLeft = me.stats()[1].toMap();  // all of the 1 GB
  EXPECT_EQ(trafficLeft["value"].toString() + trafficLeft["unit"].toString(),
            QStringLiteral("1.0GB"));

  // A second tap while the refresh runs does nothing; the row spins meanwhile.
  const int importsBefore = imports;
  me.tapRow("refresh");
  EXPECT_TRUE(meRowOf(me, "refresh")["busy"].toBool());
  me.tapRow("refresh");
  ASSERT_TRUE(panel::testing::runUntil([&] { return !meRowOf(me, "refresh")["busy"].toBool(); }));
  runtime::settleEventLoop();
  EXPECT_EQ(imports, importsBefore + 1);
  EXPECT_EQ(ui.toasts()->message(), QStringLiteral("Subscription updated"));
  EXPECT_EQ(ui.toasts()->icon(), QStringLiteral("sync"));

  // The panels, one at a time, each with the panel's answer.
  me.tapRow("devices");
  EXPECT_EQ(rows.open(), QStringLiteral("devices"));
  EXPECT_EQ(rows.title(), QStringLiteral("Devices"));
  auto* devices = qobject_cast<ui::OnlineDevicesModel*>(rows.devices());
  ASSERT_TRUE(devices);
  ASSERT_TRUE(panel::testing::runUntil([&] { return devices->view() == "data"; }));
  EXPECT_EQ(devices->onlineCount(), 2);
  EXPECT_EQ(devices->limit(), 3);
  EXPECT_EQ(devices->rows().size(), 1);

  me.tapRow("reminders");
  EXPECT_EQ(rows.open(), QStringLiteral("reminders"));
  EXPECT_EQ(rows.devices(), nullptr);
  auto* reminders = qobject_cast<ReminderSettingsModel*>(rows.reminders());
  ASSERT_TRUE(reminders);
  reminders->setReminder("expire", true);
  EXPECT_EQ(meRowOf(me, "reminders")["value"], QStringLiteral("On"));  // at once
  ASSERT_TRUE(
      panel::testing::runUntil([&] { return !reminders->rows()[0].toMap()["updating"].toBool(); }));
  const std::vector<std::string> updates = panelBodiesSentTo(fakePanel, "/api/v1/user/update");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(updates[0]), nlohmann::json({{"remind_expire", true}}));
  // The panel kept it: a refresh of the account still shows it on.
  panel::testing::finish(session.refresh());
  EXPECT_TRUE(session.state().reminders.remindExpire);

  // Refused: the switch comes back with the panel's words while the panel is open, without a
  // toast after it closed.
  fakePanel.Script("/api/v1/user/update",
                   R"([{"status": 500, "delay": 0.3, "body": {"message": "nope"}}])");
  reminders->setReminder("traffic", true);
  ASSERT_TRUE(panel::testing::runUntil([&] { return !session.state().reminders.remindTraffic; }));
  EXPECT_TRUE(ui.toasts()->error());
  EXPECT_EQ(ui.toasts()->message(), QStringLiteral("nope"));
  reminders->setReminder("traffic", true);
  EXPECT_TRUE(session.state().reminders.remindTraffic);
  rows.close();
  ui.toasts()->hide();
  ASSERT_TRUE(panel::testing::runUntil([&] { return !session.state().reminders.remindTraffic; }));
  runtime::settleEventLoop();
  EXPECT_FALSE(ui.toasts()->visible());
  EXPECT_TRUE(session.state().reminders.remindExpire);

  me.tapRow("invite");
  auto* invite = qobject_cast<InvitePanelModel*>(rows.invite());
  ASSERT_TRUE(invite);
  ASSERT_TRUE(panel::testing::runUntil([&] { return invite->view() == "data"; }));
  EXPECT_EQ(invite->code(), QStringLiteral("NV7Q2K"));
  EXPECT_EQ(invite->tiles()[3].toMap()["value"], QStringLiteral("¥8.00"));
  rows.close();
  EXPECT_EQ(rows.open(), QString());

  // "Live support" asks the shell for the support chat.
  int supportAsks = 0;
  QObject::connect(ui.session(), &ui::UiSession::contactSupport, [&] { ++supportAsks; });
  me.tapRow("support");
  EXPECT_EQ(supportAsks, 1);

  // The web dashboard: only an http(s) address the panel gives reaches the browser.
  const struct {
    const char* answer;
    const char* toast;
    bool error;
  } dashboards[] = {
      {R"({"body": {"data": "https://panel.example/#/dashboard?token=t1"}})",
       "Opened in your browser", false},
      {R"({"body": {"data": ""}})", "Couldn't open the browser", true},
      {R"j({"body": {"data": "javascript:alert(1)"}})j", "Couldn't open the browser", true},
      {R"({"status": 400, "body": {"message": "dashboard is off"}})", "dashboard is off", true},
  };
  for (const auto& d : dashboards) {
    SCOPED_TRACE(d.answer);
    fakePanel.Script("/api/v1/user/getQuickLoginUrl", std::string("[") + d.answer + "]");
    ui.toasts()->hide();
    me.tapRow("dashboard");
    ASSERT_TRUE(panel::testing::runUntil([&] { return ui.toasts()->visible(); }));
    EXPECT_EQ(ui.toasts()->message(), QString::fromUtf8(d.toast));
    EXPECT_EQ(ui.toasts()->error(), d.error);
  }
  EXPECT_EQ(browser.opened, std::vector<std::string>{"https://panel.example/#/dashboard?token=t1"});
  EXPECT_EQ(nlohmann::json::parse(panelBodiesSentTo(fakePanel, "/api/v1/user/getQuickLoginUrl")[0]),
            nlohmann::json({{"redirect", "dashboard"}}));

  // A refresh the panel refuses offers to try again; the retry runs the same refresh.
  fakePanel.Script("/api/v1/user/info", R"([{"status": 500, "body": {"message": "down"}}])");
  me.tapRow("refresh");
  ASSERT_TRUE(panel::testing::runUntil([&] { return !meRowOf(me, "refresh")["busy"].toBool(); }));
  EXPECT_TRUE(ui.toasts()->message().startsWith(QStringLiteral("Refresh failed: ")))
      << ui.toasts()->message().toStdString();
  EXPECT_EQ(ui.toasts()->actionLabel(), QStringLiteral("Retry"));
  const auto infoRequests = [&] {
    return panelBodiesSentTo(fakePanel, "/api/v1/user/info").size();
  };
  const std::size_t before = infoRequests();
  ui.toasts()->runAction();
  ASSERT_TRUE(panel::testing::runUntil([&] { return infoRequests() > before; }));
  ASSERT_TRUE(panel::testing::runUntil([&] { return !meRowOf(me, "refresh")["busy"].toBool(); }));
  runtime::settleEventLoop();
  runtime::settleEventLoop();
}

// Records every request for administrator rights and refuses them.
class RefusingHelper final : public control::HelperAuthorization {
 public:
  int asked = 0;
  QCoro::Task<records::AuthorizeCode> authorizeHelperService() override {
    ++asked;
    co_return records::AuthorizeCode::error;
  }
};

// The Me page's settings rows over the services as the app makes them: each switch and choice
// reaches its effect, "Check for updates" asks the bootstrap configuration's server again and
// says what it found, and the refresh row tells when the official subscription was updated.
TEST(AccountScreensE2E, SettingsRowsReachTheirEffects) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "e2e";
  char* argv[] = {name, nullptr};
  QGuiApplication qtApp(argc, argv);
  QTemporaryDir home;
  const QString autostartFile = home.path() + "/config/autostart/Nerovik.desktop";
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  state::markStartupReady();

  // The server of the signed bootstrap configuration, down at first.
  nerovik::testing::FakePanel configServer{FAKE_PANEL_SCRIPT};
  ASSERT_TRUE(configServer.Ready());
  const std::string base = configServer.BaseUrl();
  panel::testing::ConfigSigner signer;
  const auto announce = [&](const char* latest) {
    const nlohmann::json bootstrap = {
        {"api_base", {base}},
        {"version", {{"latest", latest}, {"download_url", base + "/setup.exe"}}}};
    configServer.Script(
        "/app.json",
        nlohmann::json::array({{{"body", signer.signConfig(bootstrap).dump()}}}).dump());
  };
  configServer.Script("/app.json", R"([{"status": 500, "body": {}}])");
  panel::BuildSettings build;
  build.configPublicKey = signer.publicKey();
  build.remoteConfigUrls = {QString::fromStdString(base + "/app.json")};
  panel::overrideBuildSettings(&build);

  state::AppGlobalState global;
  global.init(12);
  records::Config stored;
  stored.appSetting.locale = "en";
  stored.patchDraylConfig.mixedPort = 7899;
  stored.networkProps.systemProxy = false;
  global.setConfig(std::make_shared<const records::Config>(stored));
  platform::secretstore::FakeSecretStore secrets;
  RefusingHelper helper;
  control::AppServices services(
      control::AppServices::Options{home.path(), QString(), QStringLiteral("1.2.3"),
                                    QStringLiteral("Nerovik/1.2.3"), &secrets, &helper},
      global);
  state::AppProviders& providers = services.providers;
  providers.runTime.set(1);  // connected: the system proxy follows its switch

  // The desktop proxy setting as the desktop integration follows it.
  ::platform::systemproxy::FakeSystemProxy desktopProxy;
  desktop::DesktopSystemProxy proxyBackend(desktopProxy, [](std::uint16_t) {});
  state::SystemProxy systemProxy(proxyBackend);
  auto proxyState = state::makeProxyStateProvider(providers);
  state::SystemProxyFollower proxyFollower(*proxyState, systemProxy);

  ui::UiApp ui(nullptr);
  control::SessionPanelOperations panelOperations(services.panelSession, services.panelLists);
  state::AppActions actions(providers, panelOperations, services.preferences);
  auto autostart = ::platform::autostart::MakeAutoLaunch("Nerovik", "/usr/bin/nerovik");
  storage::BlobStore blobs(home.path(), services.preferences);
  state::ProviderDelayState delayState(providers);
  storage::DelayCache delays(blobs, delayState);
  desktop::RunningSync sync({services, delays, nullptr, autostart.get()});
  SettingsFollower follower({providers, ui});
  EXPECT_EQ(ui.texts()->locale().left(2), QStringLiteral("en"));  // the stored language
  AccountScreens screens({services.panelClient,
                          services.panelSession,
                          services.preferences,
                          blobs,
                          QStringLiteral("1.2.3"),
                          nullptr,
                          nullptr,
                          {},
                          nullptr,
                          {},
                          {},
                          &providers,
                          &actions,
                          &services.remoteConfig},
                         ui);
  MePageModel& me = screens.me();
  ASSERT_FALSE(meRowOf(me, "autoLaunch").isEmpty());  // the wide layout's

  // The switches: each tap reaches its effect and the row shows the new value.
  me.tapRow("systemProxy");
  ASSERT_TRUE(panel::testing::runUntil([&] {
    return std::count(desktopProxy.calls.begin(), desktopProxy.calls.end(), "enable 7899") == 1;
  }));
  EXPECT_TRUE(meRowOf(me, "systemProxy")["on"].toBool());
  EXPECT_EQ(services.preferences.instance()->getBool(state::AppActions::kSystemProxyInitializedKey),
            true);
  me.setSwitch("systemProxy", false);
  ASSERT_TRUE(panel::testing::runUntil([&] { return !desktopProxy.setting.enabled; }));
  EXPECT_FALSE(meRowOf(me, "systemProxy")["on"].toBool());

  me.tapRow("autoLaunch");
  EXPECT_TRUE(meRowOf(me, "autoLaunch")["on"].toBool());
  ASSERT_TRUE(panel::testing::runUntil([&] { return QFile::exists(autostartFile); }));
  me.setSwitch("autoLaunch", false);
  ASSERT_TRUE(panel::testing::runUntil([&] { return !QFile::exists(autostartFile); }));

  // TUN asks the helper service for administrator rights; refused, the switch goes back off
  // and the user is told.
  me.tapRow("tun");
  ASSERT_TRUE(panel::testing::runUntil([&] { return helper.asked == 1; }));
  ASSERT_TRUE(panel::testing::runUntil([&] { return !meRowOf(me, "tun")["on"].toBool(); }));
  EXPECT_TRUE(ui.toasts()->error());
  EXPECT_EQ(ui.toasts()->message(),
            QStringLiteral("Administrator permission wasn't granted, so TUN mode stays off"));

  // The segmented rows switch the theme and the language at once.
  me.choose("appearance", "dark");
  EXPECT_EQ(ui.theme()->mode(), QStringLiteral("dark"));
  EXPECT_TRUE(ui.theme()->dark());
  EXPECT_EQ(meRowOf(me, "appearance")["selected"], QStringLiteral("dark"));
  me.choose("language", "zh");
  EXPECT_EQ(ui.texts()->locale().left(2), QStringLiteral("zh"));
  EXPECT_EQ(meRowOf(me, "systemProxy")["title"], QStringLiteral("系统代理"));
  EXPECT_EQ(meRowOf(me, "language")["selected"], QStringLiteral("zh"));
  me.choose("language", "en");
  EXPECT_EQ(meRowOf(me, "systemProxy")["title"], QStringLiteral("System proxy"));

  // Every change reached the preferences file.
  ASSERT_TRUE(panel::testing::runUntil([&] {
    const auto saved = storage::PreferencesStore(home.path()).readConfig();
    return saved && saved->themeProps.themeMode == records::ThemeMode::dark &&
           saved->appSetting.locale == "en";
  }));
  const auto saved = storage::PreferencesStore(home.path()).readConfig();
  EXPECT_FALSE(saved->networkProps.systemProxy);
  EXPECT_FALSE(saved->appSetting.autoLaunch);
  EXPECT_FALSE(saved->patchDraylConfig.tun.enable);

  // "Check for updates": what the server answers, the toast, the dialog and the row's text
  // afterwards.
  update::UpdateDialogModel* dialog = screens.updateDialog();
  ASSERT_TRUE(dialog);
  const struct {
    const char* latest;  // none: the server fails
    const char* toast;
    bool error;
    const char* value;
    const char* highlight;
    bool dialogOpen;
  } checks[] = {
      {nullptr, "Update check failed, please check your network", true,
       "Couldn't check, tap to retry", "", false},
      {"1.2.3", "Already up to date, v1.2.3", false, "Up to date", "", false},
      {"1.3.0", "", false, "", "New version 1.3.0", true},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.latest ? c.latest : "down");
    if (c.latest) announce(c.latest);
    ui.toasts()->hide();
    const int requestsBefore =
        static_cast<int>(panelBodiesSentTo(configServer, "/app.json").size());
    me.tapRow("update");
    ASSERT_TRUE(panel::testing::runUntil([&] {
      return static_cast<int>(panelBodiesSentTo(configServer, "/app.json").size()) > requestsBefore;
    }));
    ASSERT_TRUE(
        panel::testing::runUntil([&] { return ui.toasts()->visible() || dialog->isOpen(); }));
    runtime::settleEventLoop();
    EXPECT_EQ(ui.toasts()->visible() ? ui.toasts()->message() : QString(),
              QString::fromUtf8(c.toast));
    EXPECT_EQ(ui.toasts()->error(), c.error);
    EXPECT_EQ(meRowOf(me, "update")["value"], QString::fromUtf8(c.value));
    EXPECT_EQ(meRowOf(me, "update")["highlight"], QString::fromUtf8(c.highlight));
    EXPECT_EQ(dialog->isOpen(), c.dialogOpen);  // only for the newer version
  }
  dialog->close();

  // The refresh row: when the official subscription was last updated.
  EXPECT_EQ(meRowOf(me, "refresh")["value"], QStringLiteral("Not updated"));
  records::Profile official;
  official.id = "1";
  official.label = profiles::kOfficialLabel;
  official.lastUpdateDate =
      records::DateTime{runtime::appClock().now().toMSecsSinceEpoch() * 1000, false};
  providers.profiles.set({official});
  EXPECT_EQ(meRowOf(me, "refresh")["value"], QStringLiteral("Updated just now"));
  panel::overrideBuildSettings(nullptr);
  runtime::settleEventLoop();
}

std::string sha256Hex(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// The account screens over the signed bootstrap configuration's server (failing at first), with
// a recording elevation, browser and quit; the installer is downloaded below the home directory.
class UpdateOfferE2E : public ::testing::Test {
 protected:
  UpdateOfferE2E() {
    qputenv("TMPDIR", home_.path().toUtf8());
    state::markStartupReady();
    configServer_.Script("/app.json", R"([{"status": 500, "body": {}}])");
    build_.configPublicKey = signer_.publicKey();
    build_.remoteConfigUrls = {QString::fromStdString(base_ + "/app.json")};
    panel::overrideBuildSettings(&build_);
    ui_.texts()->setLanguage("en");
    // The elevation reads what it is asked to start, while the app still holds it open.
    elevation_.on_run = [this](const auto& call) {
      std::ifstream in(call.program, std::ios::binary);
      started_.assign(std::istreambuf_iterator<char>(in), {});
    };
    AccountScreens::Sources sources{
        client_, session_, preferences_, blobs_, QStringLiteral("1.2.3"), nullptr, nullptr};
    sources.openUrl = [this](const QString& url) {
      browser_.push_back(url);
      return true;
    };
    sources.remoteConfig = &remoteConfig_;
    sources.installer = &launcher_;
    sources.quitApp = [this] { ++quits_; };
    screens_ = std::make_unique<AccountScreens>(sources, ui_);
  }
  ~UpdateOfferE2E() override {
    screens_.reset();
    panel::overrideBuildSettings(nullptr);
    qunsetenv("TMPDIR");
    runtime::settleEventLoop();
  }

  // The configuration the server signs from now on.
  void announce(const char* latest, const std::string& digest,
                const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json version = {{"latest", latest},
                              {"download_url", base_ + "/Nerovik-Setup.EXE"},
                              {"sha256", digest},
                              {"changelog", "- Faster start\n2. Fewer crashes\n\n"}};
    version.update(more);
    const nlohmann::json bootstrap = {{"api_base", {base_}}, {"version", version}};
    configServer_.Script(
        "/app.json",
        nlohmann::json::array({{{"body", signer_.signConfig(bootstrap).dump()}}}).dump());
  }
  update::UpdateDialogModel& dialog() { return *screens_->updateDialog(); }
  QString badge() { return ui_.session()->property("newVersion").toString(); }
  std::size_t configRequests() { return panelBodiesSentTo(configServer_, "/app.json").size(); }
  // The title bar's button, and what it led to.
  void checkFromTitleBar() {
    ui_.toasts()->hide();
    const std::size_t before = configRequests();
    emit ui_.session()->checkForUpdate();
    EXPECT_TRUE(panel::testing::runUntil([&] { return configRequests() > before; }));
    EXPECT_TRUE(
        panel::testing::runUntil([&] { return ui_.toasts()->visible() || dialog().isOpen(); }));
    runtime::settleEventLoop();
  }

  OffscreenApp qt_;
  QTemporaryDir home_;
  nerovik::testing::FakePanel configServer_{FAKE_PANEL_SCRIPT};
  std::string base_ = configServer_.BaseUrl();
  panel::testing::ConfigSigner signer_;
  panel::BuildSettings build_;
  platform::secretstore::FakeSecretStore secrets_;
  storage::PreferencesStore preferences_{home_.path()};
  storage::BlobStore blobs_{home_.path(), preferences_};
  storage::CredentialStore credentials_{preferences_, secrets_};
  panel::RemoteConfigService remoteConfig_{preferences_};
  FixedPanelBase panelBase_{QString::fromStdString(base_)};
  panel::PanelClient client_{panelBase_, credentials_, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session_{client_, credentials_, preferences_};
  ui::UiApp ui_{nullptr};
  ::platform::elevation::FakeElevation elevation_;
  std::string started_;
  update::ElevatedInstallerLauncher launcher_{elevation_};
  std::vector<QString> browser_;
  int quits_ = 0;
  std::unique_ptr<AccountScreens> screens_;
};

// The update offer over the bootstrap configuration's server: the title bar's badge follows
// what is announced, its button checks and shows the outcome, the dialog speaks both
// languages, "Later" closes it, and "Update now" downloads the installer and starts it only
// once it is checked, then ends the app.
TEST_F(UpdateOfferE2E, FromTheBadgeToTheInstaller) {
  ASSERT_TRUE(configServer_.Ready());
  ui::UiApp& ui = ui_;
  nerovik::testing::FakePanel& configServer = configServer_;
  update::UpdateDialogModel& dialog = this->dialog();
  ::platform::elevation::FakeElevation& elevation = elevation_;
  const std::string& started = started_;
  const int& quits = quits_;

  // Down, then the same version: a toast each, no badge, no dialog.
  const struct {
    const char* latest;  // none: the server fails
    const char* toast;
    bool error;
  } noOffers[] = {
      {nullptr, "Update check failed, please check your network", true},
      {"1.2.3", "Already up to date, v1.2.3", false},
  };
  for (const auto& c : noOffers) {
    SCOPED_TRACE(c.latest ? c.latest : "down");
    if (c.latest) announce(c.latest, sha256Hex("MZ"));
    checkFromTitleBar();
    EXPECT_EQ(ui.toasts()->message(), QString::fromUtf8(c.toast));
    EXPECT_EQ(ui.toasts()->error(), c.error);
    EXPECT_EQ(badge(), QString());
    EXPECT_FALSE(dialog.isOpen());
  }

  // A newer version: the badge, and the dialog in either language.
  const std::string installer = "MZ the setup program";
  announce("1.3.0", sha256Hex(installer));
  configServer.Script("/Nerovik-Setup.EXE", nlohmann::json::array({{{"body", installer}}}).dump());
  checkFromTitleBar();
  EXPECT_FALSE(ui.toasts()->visible());
  EXPECT_EQ(badge(), QStringLiteral("1.3.0"));
  ASSERT_TRUE(dialog.isOpen());
  EXPECT_EQ(dialog.changelog(), (QStringList{"Faster start", "Fewer crashes"}));
  const struct {
    const char* language;
    QStringList texts;  // title, current, later, primary
  } languages[] = {
      {"en", {"New version available 1.3.0", "Current 1.2.3", "Later", "Update now"}},
      {"zh", {"发现新版本 1.3.0", "当前 1.2.3", "稍后", "立即更新"}},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    ui.texts()->setLanguage(l.language);
    EXPECT_EQ(
        (QStringList{dialog.title(), dialog.current(), dialog.laterLabel(), dialog.primaryLabel()}),
        l.texts);
    EXPECT_EQ(dialog.forcedNotice(), QString());
    EXPECT_EQ(dialog.quitLabel(), QString());
    EXPECT_EQ(dialog.secondaryLabel(), QString());
  }
  ui.texts()->setLanguage("en");
  dialog.close();  // "Later"
  EXPECT_FALSE(dialog.isOpen());
  EXPECT_EQ(badge(), QStringLiteral("1.3.0"));

  // "Update now": only a checked installer is started; a failure offers a retry.
  const struct {
    const char* what;
    std::string body;
    std::string digest;
    const char* message;
  } downloads[] = {
      {"one byte", "M", sha256Hex("M"), "The download is not an installer"},
      {"other digest", installer, sha256Hex("MZ other"),
       "Installer check failed (SHA-256 mismatch); retry or download in the browser"},
      {"checked installer", installer, sha256Hex(installer), ""},
  };
  for (const auto& d : downloads) {
    SCOPED_TRACE(d.what);
    announce("1.3.0", d.digest);
    configServer.Script("/Nerovik-Setup.EXE", nlohmann::json::array({{{"body", d.body}}}).dump());
    dialog.close();
    checkFromTitleBar();
    ASSERT_TRUE(dialog.isOpen());
    dialog.primary();
    ASSERT_TRUE(panel::testing::runUntil([&] { return !dialog.message().isEmpty() || quits > 0; }));
    EXPECT_EQ(dialog.message(), QString::fromUtf8(d.message));
    const bool starts = d.message[0] == '\0';
    EXPECT_EQ(dialog.primaryLabel(),
              starts ? QStringLiteral("Update now") : QStringLiteral("Retry"));
    EXPECT_EQ(quits, starts ? 1 : 0);
    EXPECT_EQ(elevation.runs.size(), starts ? 1u : 0u);
  }
  ASSERT_EQ(elevation.runs.size(), 1u);
  EXPECT_EQ(started, installer);
  EXPECT_EQ(elevation.runs[0].args,
            (std::vector<std::string>{"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                      "/NVRELAUNCH"}));
  EXPECT_TRUE(dialog.busy());  // the installer is starting; the app ends
  dialog.close();
  EXPECT_TRUE(dialog.isOpen()) << "the dialog stays while the app ends";
  EXPECT_EQ(dialog.progressText(),
            QStringLiteral("Starting setup; Nerovik will quit and reopen after installing…"));
  EXPECT_TRUE(browser_.empty());
}

// The automatic check on every newly published configuration offers a version once per run;
// the user's check shows it again, and a forced update is shown every time and stays.
TEST_F(UpdateOfferE2E, AutomaticChecksOfferAVersionOncePerRunUnlessForced) {
  ASSERT_TRUE(configServer_.Ready());
  const struct {
    const char* what;
    const char* latest;
    nlohmann::json more;
    bool byTheUser;
    bool opens;
    bool forced;
  } steps[] = {
      {"a newer version", "1.3.0", nlohmann::json::object(), false, true, false},
      {"the same version again", "1.3.0", {{"changelog", "- Other"}}, false, false, false},
      {"the user's check", "1.3.0", {{"changelog", "- Other"}}, true, true, false},
      {"a later version", "1.4.0", nlohmann::json::object(), false, true, false},
      {"the same version, now forced", "1.4.0", {{"force", true}}, false, true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    announce(step.latest, sha256Hex("MZ"), step.more);
    if (step.byTheUser) {
      checkFromTitleBar();
    } else {
      ASSERT_TRUE(panel::testing::finish(remoteConfig_.fetch())->value);
      runtime::settleEventLoop();
    }
    EXPECT_EQ(badge(), QString::fromUtf8(step.latest));
    EXPECT_EQ(dialog().isOpen(), step.opens);
    EXPECT_EQ(dialog().forced(), step.forced);
    dialog().close();  // "Later"; a forced dialog has none
    EXPECT_EQ(dialog().isOpen(), step.forced);
  }
}

}  // namespace
}  // namespace nerovik::account
