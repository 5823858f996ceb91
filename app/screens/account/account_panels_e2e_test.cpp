// The account screens' calls and lists against the fake panel, over app objects built anew for
// each start of the app on one data directory.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/account/account_lists.h"
#include "app/screens/account/devices_request.h"
#include "app/screens/account/invite_requests.h"
#include "app/screens/account/me_page_actions.h"
#include "app/screens/account/notices_page.h"
#include "app/screens/account/qstring_printer_for_tests.h"
#include "app/screens/account/reminder_settings.h"
#include "app/shell/ui_language.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "app/ui/online_devices.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::account {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;
using PlainJson = nlohmann::json;

// Serves one settable address and offers no next one, so a failed call has no other address to go
// to.
class AccountBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// The same instant as notice 9's `created_at` below, there in seconds. A fixed clock lets the
// stored seen record be compared exactly.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);

// What one start of the app holds.
struct AppStart {
  // The address is filled in last, when the client is already built on `apiBase`; currentApiBase
  // reads it at the time of the call.
  AppStart(const QString& home, platform::secretstore::FakeSecretStore& secrets,
           const QString& base)
      : preferences(home), blobs(home, preferences), credentials(preferences, secrets) {
    apiBase.base = base;
  }
  // A destructor's body runs before the members go, so work that still finishes on the event loop
  // here finds the stores, client and session alive.
  ~AppStart() { runtime::settleEventLoop(); }

  // The order matters, as members are built top down and destroyed bottom up: the blobs and
  // credentials are built from the preferences, the client from the credentials, the session from
  // the client, and the notices page from the lists and the seen state.
  storage::PreferencesStore preferences;
  storage::BlobStore blobs;
  storage::CredentialStore credentials;
  AccountBase apiBase;
  panel::PanelClient client{apiBase, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
  AccountLists lists{client, session, blobs};
  NoticeSeenState seen{preferences.instance()};
  NoticesPage notices{lists.notices(), seen, [] { return kNow; }};
};

// One fake panel, one data directory and one secret store last for the whole test, while AppStart
// objects come and go on them. That is how a test restarts the app: it drops one AppStart and
// builds the next.
class AccountPanelsE2E : public ::testing::Test {
 protected:
  // English is set because the tests compare toast texts word for word. The account's uuid "u-a"
  // is the user key that the restart test expects.
  AccountPanelsE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    panel_.AddAccount(R"({"email": "a@x.test", "password": "pw",
                          "info": {"email": "a@x.test", "uuid": "u-a", "remind_expire": 0,
                                   "remind_traffic": 0}})");
  }
  // The language lives outside the fixture, so it is set back here and does not carry over into
  // the next test.
  ~AccountPanelsE2E() override { shell::setUiLanguage(QStringLiteral("zh")); }

  // Does not sign in: a second start has to get its user from what the first one left in `home_`
  // and `secrets_`.
  std::unique_ptr<AppStart> start() {
    return std::make_unique<AppStart>(home_.path(), secrets_,
                                      QString::fromStdString(panel_.BaseUrl()));
  }
  std::unique_ptr<AppStart> signedIn() {
    auto app = start();
    EXPECT_TRUE(finish(app->session.signIn("a@x.test", "pw"))->value);
    return app;
  }
  // The bodies the panel has recorded for `path`, in the order it lists them. A request without a
  // body becomes a JSON null instead of being skipped, so the size of the result is the number of
  // calls.
  std::vector<PlainJson> bodies(const std::string& path) {
    std::vector<PlainJson> sent;
    for (const auto& request : PlainJson::parse(panel_.Requests())) {
      if (request["path"] != path) continue;
      const std::string body = request["body"];
      sent.push_back(body.empty() ? PlainJson() : PlainJson::parse(body));
    }
    return sent;
  }

  // QCoreApplication keeps referring to argc and argv after its constructor, so these come before
  // `app_` and outlive it.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QTemporaryDir home_;
  platform::secretstore::FakeSecretStore secrets_;
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
};

// The row ids in display order; with `unreadOnly`, those that still carry the dot.
std::vector<std::int64_t> rowIds(const std::vector<NoticeRowView>& rows, bool unreadOnly = false) {
  std::vector<std::int64_t> ids;
  for (const auto& row : rows) {
    if (!unreadOnly || row.unread) ids.push_back(row.id);
  }
  return ids;
}

// Two starts on one directory: the first loads, reads and saves the notices, the second meets a
// failing panel and has to show the saved ones.
TEST_F(AccountPanelsE2E, NoticesSurviveARestartAndTheUnreadDotGoesWhenSeen) {
  panel_.Script("/api/v1/user/notice/fetch", R"([{"body": {"data": [
      {"id": 9, "title": "New", "content": "## Hello **world**", "tags": ["Popup", "Tips"],
       "created_at": 1800000000},
      {"id": 4, "title": "Old", "content": "<p>a</p><p>b</p>", "img_url": ""}]}}])");
  {
    auto first = signedIn();
    // Nothing has been fetched or saved yet, so the page is loading rather than empty.
    EXPECT_EQ(first->notices.view(), NoticesPage::View::loading);
    ASSERT_TRUE(finish(first->lists.notices().refresh())->value);
    const auto rows = first->notices.rows(false);
    ASSERT_EQ(rowIds(rows), (std::vector<std::int64_t>{9, 4}));
    EXPECT_EQ(rows[0].preview, QStringLiteral("Hello world"));
    EXPECT_EQ(rows[0].tags, QStringList{"Tips"});
    // Notice 4 came without `created_at`, which gives an empty date text instead of a made-up one.
    EXPECT_EQ(rows[1].date, QString());
    // Only the newest can be unread; tapping the older one changes nothing.
    EXPECT_EQ(rowIds(rows, true), std::vector<std::int64_t>{9});
    EXPECT_EQ(first->notices.openRow(4)->title, QStringLiteral("Old"));
    EXPECT_EQ(rowIds(first->notices.rows(false), true), std::vector<std::int64_t>{9});
    // Narrow: opening the newest removes the dot and stores the record.
    first->notices.openRow(9);
    EXPECT_TRUE(rowIds(first->notices.rows(false), true).empty());
    EXPECT_EQ(loadSeenNotice(first->preferences.instance()), (SeenNotice{9, kNow}));
    // Waits until the cached list is written; the second start depends on it, since its own fetch
    // fails.
    ASSERT_TRUE(finish(first->blobs.flushCaches())->value);
  }

  // From here on the fetch fails, so rows seen below can come from the saved list alone.
  panel_.Script("/api/v1/user/notice/fetch", R"([{"status": 500, "body": {"message": "down"}}])");
  auto second = start();
  // Restores the stored session instead of signing in. The key must come out as "u-a" again,
  // because the saved notices are filed under it.
  second->session.restore();
  ASSERT_EQ(second->lists.userKey(), "u-a");
  // The refresh still completes when the panel refuses; the failure is read from error(), next to
  // the saved rows.
  ASSERT_TRUE(finish(second->lists.notices().refresh())->value);
  EXPECT_EQ(second->notices.error(), QStringLiteral("down"));
  EXPECT_TRUE(second->notices.showingSaved());
  EXPECT_EQ(second->notices.view(), NoticesPage::View::data);
  const auto saved = second->notices.rows(true);
  ASSERT_EQ(rowIds(saved), (std::vector<std::int64_t>{9, 4}));
  EXPECT_EQ(saved[0].date, noticeDateText(QDateTime::fromSecsSinceEpoch(1800000000)));
  // A new run starts with nothing seen; wide: the newest is selected, and showing the tab marks
  // it seen.
  EXPECT_TRUE(saved[0].unread && saved[0].selected);
  second->notices.tabShown();
  EXPECT_TRUE(rowIds(second->notices.rows(true), true).empty());
  second->notices.selectRow(4);
  EXPECT_EQ(second->notices.selectedNotice()->id, 4);
}

// The scripted answers are used in turn: the first refresh fails with nothing saved, which is the
// error view, and the second succeeds with no notices, which is the empty view.
TEST_F(AccountPanelsE2E, EmptyAndFailedNoticesWithoutASavedList) {
  panel_.Script("/api/v1/user/notice/fetch",
                R"([{"status": 500, "body": {"message": "down"}}, {"body": {"data": []}}])");
  auto app = signedIn();
  ASSERT_TRUE(finish(app->lists.notices().refresh())->value);
  EXPECT_EQ(app->notices.view(), NoticesPage::View::error);
  EXPECT_FALSE(app->notices.showingSaved());
  ASSERT_TRUE(finish(app->lists.notices().refresh())->value);
  EXPECT_EQ(app->notices.view(), NoticesPage::View::empty);
}

// Checks that a switch moves at once, that a second tap during the call is dropped, and that a
// refusal undoes its own switch without touching another change made meanwhile.
TEST_F(AccountPanelsE2E, ReminderChangesSendOneMemberAndAFailureRestoresOnlyItsSwitch) {
  auto app = signedIn();
  ReminderSettings settings(app->client, app->session);
  const std::string path = "/api/v1/user/update";
  panel_.Script(path, R"([{"body": {"data": true}}])");
  // Starts the call without waiting for it, so the state between the tap and the answer can be
  // checked.
  auto first = panel::testing::start(settings.update(ReminderKind::expire, true));
  EXPECT_TRUE(app->session.state().reminders.remindExpire);  // at once, before the answer
  // A second tap while the first is under way is ignored.
  EXPECT_TRUE(settings.updating(ReminderKind::expire));
  // An ignored tap finishes without an error text; the single body checked below shows that it
  // sent nothing.
  EXPECT_FALSE(finish(settings.update(ReminderKind::expire, false))->value->has_value());
  ASSERT_TRUE(runUntil([&] { return first->finished; }));
  EXPECT_EQ(bodies(path), (std::vector<PlainJson>{{{"remind_expire", true}}}));

  // Traffic is refused (slowly) while an expiry change goes through: only traffic goes back.
  panel_.Reset();
  // The delay keeps the refusal open long enough for the expiry change to start and overlap with
  // it.
  panel_.Script(path, R"([{"status": 500, "delay": 0.5, "body": {"message": "nope"}},
                          {"body": {"data": true}}])");
  auto traffic = panel::testing::start(settings.update(ReminderKind::traffic, true));
  // The traffic request must reach the panel first: answers go out in order, and if expiry came
  // first it would take the refusal meant for traffic.
  ASSERT_TRUE(runUntil([&] { return bodies(path).size() == 1; }));
  auto expiry = panel::testing::start(settings.update(ReminderKind::expire, false));
  ASSERT_TRUE(runUntil([&] { return traffic->finished && expiry->finished; }));
  // The outer optional holds the finished call's result, the inner one its error text: "nope" for
  // the refused change, none for the accepted one.
  EXPECT_EQ(traffic->value, std::optional<std::optional<QString>>(QStringLiteral("nope")));
  ASSERT_TRUE(expiry->value.has_value());
  EXPECT_FALSE(expiry->value->has_value());
  EXPECT_EQ(bodies(path),
            (std::vector<PlainJson>{{{"remind_traffic", true}}, {{"remind_expire", false}}}));
  // Traffic was switched on at the tap and is back to off after the refusal. Restoring a snapshot
  // of both switches would also have turned expiry on again.
  EXPECT_FALSE(app->session.state().reminders.remindTraffic);
  EXPECT_FALSE(app->session.state().reminders.remindExpire);  // the accepted change stays
  EXPECT_FALSE(settings.updating(ReminderKind::traffic));
}

TEST_F(AccountPanelsE2E, DevicesReadEveryFormThePanelSends) {
  auto app = signedIn();
  // Each row gives the `data` the panel sends and what must be read from it. A limit of 0 or a
  // missing one means no limit. The online figure comes from `online_count`: the second case lists
  // one device but expects 4, and the third has no count and expects 0 despite its listed device.
  const struct {
    const char* name;
    const char* data;
    std::size_t devices;
    qint64 online;
    std::optional<qint64> limit;
    bool overLimit;
    const char* firstTitle;
    const char* firstDetail;
  } cases[] = {
      {"identities, no limit",
       R"({"identities": [{"ip": "203.0.113.7", "device": "PC", "client": "PC"}], "limit": 0,
           "online_count": 1})",
       1, 1, std::nullopt, false, "PC", "203.0.113.7"},
      {"texts for numbers",
       R"({"devices": [{"ip": "198.51.100.4", "client": null, "name": "Fernlink", "device": "Mac",
           "online": 1, "location": "Tokyo"}], "limit": "3", "online_count": "4",
           "over_limit": "1"})",
       1, 4, 3, true, "Mac · Fernlink", "198.51.100.4 · Tokyo"},
      {"address as title", R"({"devices": [{"ip": "192.0.2.1"}], "limit": 2})", 1, 0, 2, false,
       "192.0.2.1", "192.0.2.1"},
      {"empty", R"({"devices": []})", 0, 0, std::nullopt, false, "", ""},
      {"not an object", R"([1, 2])", 0, 0, std::nullopt, false, "", ""},
  };
  for (const auto& c : cases) {
    panel_.Script("/api/v1/user/devices", std::string(R"([{"body": {"data": )") + c.data + "}}]");
    auto answer = finish(fetchDevices(app->client));
    ASSERT_TRUE(answer->value) << c.name << ": " << answer->error.value_or("");
    const ui::OnlineDevices devices = ui::onlineDevicesFromJson(*answer->value);
    EXPECT_EQ(devices.devices.size(), c.devices) << c.name;
    EXPECT_EQ(devices.onlineCount, c.online) << c.name;
    EXPECT_EQ(devices.limit, c.limit) << c.name;
    EXPECT_EQ(devices.overLimit, c.overLimit) << c.name;
    // With no device there is no first row, so the empty title and detail of those cases are not
    // compared.
    if (devices.devices.empty()) continue;
    EXPECT_EQ(ui::deviceRowTitle(devices.devices[0]), QString::fromUtf8(c.firstTitle)) << c.name;
    EXPECT_EQ(ui::deviceRowDetail(devices.devices[0]), QString::fromUtf8(c.firstDetail)) << c.name;
  }
  // Seconds and milliseconds give the same instant; 0 gives none.
  panel_.Script("/api/v1/user/devices", R"([{"body": {"data": {"devices": [
      {"last_seen_at": 1700000000}, {"last_seen_at": 1700000000000}, {"last_seen_at": 0}]}}}])");
  // The three entries carry one instant in seconds, the same in milliseconds, and 0.
  const auto devices = ui::onlineDevicesFromJson(*finish(fetchDevices(app->client))->value);
  ASSERT_EQ(devices.devices.size(), 3u);
  EXPECT_EQ(devices.devices[0].lastSeenAt, devices.devices[1].lastSeenAt);
  EXPECT_EQ(devices.devices[0].lastSeenAt->toSecsSinceEpoch(), 1700000000);
  EXPECT_FALSE(devices.devices[2].lastSeenAt);
  // A failing panel passes its message on.
  panel_.Script("/api/v1/user/devices", R"([{"status": 500, "body": {"message": "busy"}}])");
  EXPECT_EQ(finish(fetchDevices(app->client))->error, "busy");
}

// Loads the invite page's data with some of its three fetches failing, then checks what the
// transfer and the new code send.
TEST_F(AccountPanelsE2E, InviteDataTransfersAndCodes) {
  auto app = signedIn();
  // The fifth `stat` figure, 1234, is the available commission in cents that is expected below.
  panel_.Script(
      "/api/v1/user/invite/fetch",
      R"([{"body": {"data": {"codes": [{"code": "AB12"}], "stat": [3, 1250, 0, 20, 1234]}}}])");
  panel_.Script("/api/v1/user/comm/config", R"([{"status": 500, "body": {"message": "x"}}])");
  // Two answers for two loads: a domain first, then a refusal.
  panel_.Script("/api/v1/user/invite-domain/fetch",
                R"([{"body": {"data": {"domains": [{"domain": "Join.Example.com", "status": 1}]}}},
                    {"status": 404, "body": {"message": "no route"}}])");
  auto data = finish(loadInviteData(app->client));
  ASSERT_TRUE(data->value) << data->error.value_or("");
  EXPECT_EQ(data->value->info.commissionAvailableCents, 1234);
  EXPECT_EQ(data->value->config, CommConfig{});  // the failed settings fall back
  // The host is lower-cased and gets the scheme and the register path.
  EXPECT_EQ(data->value->domainLink, QStringLiteral("https://join.example.com/register"));
  // A refused domain fetch is no link; a refused invite fetch is the panel's error.
  EXPECT_EQ(finish(loadInviteData(app->client))->value->domainLink, std::nullopt);
  panel_.Script("/api/v1/user/invite/fetch", R"([{"status": 500, "body": {"message": "down"}}])");
  EXPECT_EQ(finish(loadInviteData(app->client))->error, "down");

  panel_.Script("/api/v1/user/transfer", R"([{"body": {"data": true}}])");
  panel_.Script("/api/v1/user/invite/save", R"([{"body": {"data": true}}])");
  ASSERT_TRUE(finish(transferCommission(app->client, 1234))->value);
  ASSERT_TRUE(finish(generateInviteCode(app->client))->value);
  // The amount goes out in cents, as a number and unconverted.
  EXPECT_EQ(bodies("/api/v1/user/transfer"), (std::vector<PlainJson>{{{"transfer_amount", 1234}}}));
  EXPECT_EQ(bodies("/api/v1/user/invite/save").size(), 1u);
}

TEST_F(AccountPanelsE2E, NextPeriodAndTheWebDashboard) {
  auto app = signedIn();
  panel_.Script("/api/v1/user/newPeriod", R"([{"body": {"data": true}}])");
  ASSERT_TRUE(finish(startNewPeriod(app->client))->value);
  // The call carries no body, which bodies() reports as one null entry.
  EXPECT_EQ(bodies("/api/v1/user/newPeriod"), std::vector<PlainJson>{PlainJson()});

  const std::string path = "/api/v1/user/getQuickLoginUrl";
  // The raw string needs its own delimiter: the script text contains a parenthesis followed by a
  // quote, which would end a plain raw literal early.
  panel_.Script(path, R"js([{"body": {"data": "https://panel.example/#/login?verify=secret"}},
                            {"body": {"data": "javascript:alert(1)"}},
                            {"body": {"data": null}},
                            {"status": 500, "body": {"message": "busy"}}])js");
  QStringList opened;
  // Accepts https addresses and records them, so the test sees what would have been opened without
  // starting a browser.
  const auto browser = [&](const QString& url) {
    if (!url.startsWith(QStringLiteral("https://"))) return false;  // as openUrlText refuses
    opened.append(url);
    return true;
  };
  // In the order of the scripted answers: an https address opens, the script address is refused by
  // `browser`, a null address gives the same toast, and a failed call shows the panel's own
  // message.
  const PageToast expected[] = {{"Opened in your browser", false},
                                {"Couldn't open the browser", true},
                                {"Couldn't open the browser", true},
                                {"busy", true}};
  for (const PageToast& toast : expected) {
    EXPECT_EQ(*finish(openWebDashboard(app->client, browser))->value, toast)
        << toast.text.toStdString();
  }
  // One entry after four calls: neither the refused nor the missing address was opened.
  EXPECT_EQ(opened, QStringList{"https://panel.example/#/login?verify=secret"});
  EXPECT_EQ(bodies(path).front(), (PlainJson{{"redirect", "dashboard"}}));
}

}  // namespace
}  // namespace nerovik::account
