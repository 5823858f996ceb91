// The panel client against the fake panel on loopback: headers, answers, session expiry,
// base failover and the direct-then-proxy step. Network I/O runs on Qt's loop in real time;
// time-outs and the ten-minute direct retry run on a manual clock.
#include "app/panel/panel_client.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/app_proxy.h"
#include "app/panel/panel_endpoints.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"
#include "support/ports.h"

namespace nerovik::panel {
namespace {

using runtime::ManualClock;
using runtime::Millis;
using testing::finish;
using testing::LogLines;
using testing::runUntil;
using testing::start;

// A fixed list of bases that rotates like the configuration service does.
class ListBases final : public ApiBaseSource {
 public:
  QStringList bases;
  // The base the last switch chose. currentApiBase uses it only while the list still contains it,
  // so a test that replaces the list falls back to the first entry.
  std::optional<QString> rotated;

  QCoro::Task<QString> currentApiBase() override {
    if (rotated && bases.contains(*rotated)) co_return QString(*rotated);
    co_return bases.isEmpty() ? QString() : bases.first();
  }
  // With {closed, open}, index 0 leads to (0 + 1) % 2 = 1, so closed moves to open, and open wraps
  // round to closed. A base not in the list leads to the first entry.
  std::optional<QString> nextApiBase(const QString& current) override {
    if (bases.size() < 2) return std::nullopt;
    const qsizetype at = bases.indexOf(current);
    const QString next = at < 0 ? bases.first() : bases[(at + 1) % bases.size()];
    // A list repeating the same base offers nothing new, so this is no switch.
    if (next == current) return std::nullopt;
    rotated = next;
    return next;
  }
};

// Nothing listens on a port that was just found free, so connecting to this base is expected to
// fail.
QString closedBase() {
  return QStringLiteral("http://127.0.0.1:%1").arg(nerovik::testing::FreePort());
}

// Member order matters: later members hold references to earlier ones, such as credentials_ to
// preferences_ and secrets_, and client_ to bases_ and credentials_. Destruction runs in reverse,
// so the client goes first.
class PanelClientE2E : public ::testing::Test {
 protected:
  PanelClientE2E() : app_(argc_, argv_) {
    // AppRouting is one instance for the process, so each test starts by overwriting what an
    // earlier one left: connection off, no panel hosts, no recorded failures.
    installAppProxyFactory();
    AppRouting::instance().setInputs({[] { return false; }, [] { return 7890; }});
    AppRouting::instance().setPanelHostTest({});
    AppRouting::instance().clearDirectFailures();
  }
  ~PanelClientE2E() override {
    // Takes the test's callbacks out of the shared instance, so they do not reach whatever runs
    // next.
    AppRouting::instance().setInputs({});
    AppRouting::instance().setPanelHostTest({});
  }

  // What the fake panel has received so far, as an array in order of arrival. Tests index it and
  // use its size to see how many attempts reached the panel.
  Json requests() { return Json::parse(panel_.Requests()); }

  // QCoreApplication keeps a reference to argc and uses argv for its whole life, so both are
  // members declared before app_.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  ListBases bases_;
  PanelClient client_{bases_, credentials_, [] { return QStringLiteral("OfficialClient/1.0(1)"); }};
};

TEST_F(PanelClientE2E, SendsTokenAgentAndLanguageAndUnwrapsData) {
  ASSERT_TRUE(panel_.Ready());
  bases_.bases = {QString::fromStdString(panel_.BaseUrl())};
  panel_.Script("/api/v1/user/info", R"([{"body": {"data": {"email": "a@b.test"}}}])");
  // The bare 2 is there to be dropped by getJsonList, which leaves two records of three elements.
  panel_.Script("/api/v1/user/notice/fetch",
                R"([{"body": {"data": [{"id": 1}, 2, {"id": 3}], "total": 2}}])");
  // The body stays a text in request, and getJson turns it into an empty object instead of
  // failing.
  panel_.Script("/api/v1/plain", R"([{"status": 200, "body": "not json"}])");
  client_.setAuthData(QStringLiteral("tok-1"));
  EXPECT_EQ(secrets_.values.at("panel_auth_data"), "tok-1");

  auto info = finish(client_.userInfo());
  ASSERT_TRUE(info->value) << info->error.value_or("");
  EXPECT_EQ(*info->value, Json({{"email", "a@b.test"}}));
  QUrlQuery page;
  page.addQueryItem("current", "1");
  auto list = finish(client_.getJsonList("/api/v1/user/notice/fetch", page));
  ASSERT_TRUE(list->value);
  EXPECT_EQ(list->value->size(), 2u);
  auto plain = finish(client_.getJson("/api/v1/plain"));
  ASSERT_TRUE(plain->value);
  EXPECT_EQ(*plain->value, Json::object());

  panel_.Script("/api/v1/user/server/fetch",
                R"([{"body": {"data": [{"name": "hk", "rate": "1.5"}, {"name": "jp"}, 3]}}])");
  auto servers = finish(fetchServers(client_));
  ASSERT_TRUE(servers->value);
  // A rate given as text is read as a number, a missing one stays empty, and the bare 3 gives no
  // record.
  EXPECT_EQ(*servers->value, (std::vector<ServerRecord>{{"hk", 1.5}, {"jp", std::nullopt}}));

  const Json seen = requests();
  // One request each for the user info, notices, plain text and servers; setting the token sends
  // nothing.
  ASSERT_EQ(seen.size(), 4u);
  const Json& headers = seen[0]["headers"];
  EXPECT_EQ(headers["Authorization"], "tok-1");  // verbatim, no scheme word
  EXPECT_EQ(headers["User-Agent"], "OfficialClient/1.0(1)");
  EXPECT_EQ(headers["Content-Language"], "zh-CN");
  EXPECT_EQ(headers["Accept"], "application/json");
  EXPECT_EQ(seen[1]["query"], "current=1");
}

TEST_F(PanelClientE2E, ErrorAnswersCarryThePanelsTextAndStatus) {
  ASSERT_TRUE(panel_.Ready());
  bases_.bases = {QString::fromStdString(panel_.BaseUrl())};
  // Both a message and field errors are present, to show that the first field error wins over "m".
  panel_.Script("/api/v1/a", R"([{"status": 422, "body": {"message": "m",
                                 "errors": {"email": ["first", "second"]}}}])");
  // HTML does not parse, so checkResponse has an empty object and the text can only come from the
  // status.
  panel_.Script("/api/v1/b", R"([{"status": 502, "body": "<html>bad gateway</html>"}])");
  auto a = finish(client_.getJson("/api/v1/a"));
  EXPECT_EQ(a->error, "first");
  EXPECT_EQ(a->status, 422);
  auto b = finish(client_.getJson("/api/v1/b"));
  EXPECT_EQ(b->error, "服务器暂时不可用，请稍后再试");
  EXPECT_EQ(b->status, 502);
}

TEST_F(PanelClientE2E, UnauthorizedWithTheCurrentTokenSignsOutWithAnOlderOneNot) {
  ASSERT_TRUE(panel_.Ready());
  bases_.bases = {QString::fromStdString(panel_.BaseUrl())};
  int expired = 0;
  client_.setSessionExpiredHook([&expired] { ++expired; });
  // The delay leaves time to replace the token before the 401 is sent.
  panel_.Script("/api/v1/slow", R"([{"status": 401, "delay": 0.5, "body": {}}])");
  panel_.Script("/api/v1/now", R"([{"status": 401, "body": {"message": "expired"}}])");

  // The answer to the old token arrives after a new sign-in: the new session stays.
  client_.setAuthData(QStringLiteral("old"));
  auto slow = start(client_.getJson("/api/v1/slow"));
  // Waiting until the panel has the request makes sure it went out with "old" before the token
  // changes.
  ASSERT_TRUE(runUntil([&] { return requests().size() == 1; }));
  client_.setAuthData(QStringLiteral("new"));
  ASSERT_TRUE(runUntil([&] { return slow->finished; }));
  EXPECT_EQ(slow->status, 401);
  EXPECT_EQ(expired, 0);
  EXPECT_TRUE(client_.isSignedIn());
  EXPECT_EQ(secrets_.values.at("panel_auth_data"), "new");

  // Without the sign-in requirement nothing ends either.
  auto guest = finish(client_.request("GET", "/api/v1/now", std::nullopt, {}, false));
  EXPECT_EQ(guest->error, "expired");
  EXPECT_EQ(expired, 0);

  // The same 401 as for the guest call, now with the sign-in check on and "new" as both the sent
  // and the current token: the hook runs once and the stored token goes.
  auto now = finish(client_.getJson("/api/v1/now"));
  EXPECT_EQ(now->error, "expired");
  EXPECT_EQ(expired, 1);
  EXPECT_FALSE(client_.isSignedIn());
  EXPECT_FALSE(secrets_.values.contains("panel_auth_data"));
}

TEST_F(PanelClientE2E, ClosedPortMovesToTheNextBase) {
  ASSERT_TRUE(panel_.Ready());
  LogLines log;
  const QString closed = closedBase();
  const QString open = QString::fromStdString(panel_.BaseUrl());
  // The closed base comes first, so the first attempt fails to connect. The connection is off in
  // the fixture, which rules out the proxy step and leaves the base switch.
  bases_.bases = {closed, open};
  panel_.Script("/api/v1/user/info", R"([{"body": {"data": {"id": 7}}}])");
  auto info = finish(client_.userInfo());
  ASSERT_TRUE(info->value) << info->error.value_or("");
  EXPECT_EQ((*info->value)["id"], 7);
  EXPECT_EQ(log.count("panel api " + closed + " unreachable, switching to " + open), 1);
  // The rotated base is used from then on.
  auto again = finish(client_.userInfo());
  EXPECT_TRUE(again->value);
  EXPECT_EQ(log.count("unreachable"), 1);

  // With one base a connection failure is reported at once, without a second attempt.
  bases_.bases = {closed};
  bases_.rotated.reset();
  // nextApiBase has nothing to offer for a single entry, so the first failure is thrown, without a
  // status because no answer came.
  auto single = finish(client_.userInfo());
  EXPECT_EQ(single->error, "无法连接服务器，请检查网络");
  EXPECT_FALSE(single->status);
  EXPECT_EQ(log.count("unreachable"), 1);
}

TEST_F(PanelClientE2E, StalledAnswerTimesOutWithoutSwitching) {
  ASSERT_TRUE(panel_.Ready());
  ManualClock clock;
  LogLines log;
  const QString open = QString::fromStdString(panel_.BaseUrl());
  // A second base is on offer, so staying with the first shows that a receive time-out is not
  // treated as a connection failure.
  bases_.bases = {open, open + "/second"};
  panel_.Script("/api/v1/user/info", R"([{"stall": true}])");
  auto info = start(client_.userInfo());
  ASSERT_TRUE(runUntil([&] { return requests().size() == 1; }));
  // Let the request reach the wire before the clock moves.
  runUntil([] { return false; }, 200);
  // One second short of kReceiveTimeout: 19,000 of 20,000 ms, so the call must still be waiting.
  // The next step reaches the limit exactly.
  clock.advance(Millis(19'000));
  runUntil([] { return false; }, 100);
  EXPECT_FALSE(info->finished);
  clock.advance(Millis(1'000));
  ASSERT_TRUE(runUntil([&] { return info->finished; }));
  EXPECT_EQ(info->error, "连接服务器超时，请检查网络");
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(log.count("unreachable"), 0);
}

// A panel host that cannot be reached direct while the connection is on is asked through the
// mixed port (here the fake panel, which answers a proxied request itself) for ten minutes. Qt
// never proxies loopback hosts, so the panel host is an address of a namespace's loopback.
TEST_F(PanelClientE2E, DirectFailureWhileConnectedGoesThroughTheMixedPortForTenMinutes) {
  // Needs network namespaces and is skipped, with the reason, where they cannot be used.
  if (const std::string why = nerovik::testing::NetNamespace::Unavailable(); !why.empty())
    GTEST_SKIP() << why;
  nerovik::testing::NetNamespace ns("panel");
  ns.Run("ip addr add 10.77.0.1/32 dev lo");
  // Sockets of this thread, and of the threads it starts (Qt's HTTP thread), live inside.
  nerovik::testing::NetNamespace::Entered inside(ns);
  nerovik::testing::FakePanel panel(FAKE_PANEL_SCRIPT, "", &ns);
  ASSERT_TRUE(panel.Ready());
  // Created after entering the namespace, unlike the fixture's client_, which was built before it.
  PanelClient client(bases_, credentials_, [] { return QStringLiteral("agent"); });
  ManualClock clock;
  LogLines log;
  const uint16_t mixedPort = panel.Port();
  AppRouting::instance().setInputs({[] { return true; }, [mixedPort] { return int(mixedPort); }});
  AppRouting::instance().setPanelHostTest([](const QString& host) { return host == "10.77.0.1"; });
  // Nothing listens on this port, so the direct attempt fails.
  const QString panelHost = QStringLiteral("http://10.77.0.1:%1").arg(nerovik::testing::FreePort());
  // With one base no switch is possible, so a successful answer can only have come through the
  // proxy step.
  bases_.bases = {panelHost};
  panel.Script("/api/v1/user/info", R"([{"body": {"data": {"id": 9}}}])");

  const QUrl url(panelHost + "/api/v1/user/info");
  const QString viaProxy = QStringLiteral("PROXY localhost:%1").arg(mixedPort);
  EXPECT_EQ(appProxyFor(url), "DIRECT; " + viaProxy);
  auto info = finish(client.userInfo());
  ASSERT_TRUE(info->value) << info->error.value_or("");
  EXPECT_EQ((*info->value)["id"], 9);
  EXPECT_EQ(log.count("panel host 10.77.0.1: direct connection failed, using the proxy for 10 min"),
            1);
  const Json seen = Json::parse(panel.Requests());
  // The failed direct attempt did not reach the fake panel; it saw the proxied one alone.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["host"], panelHost.mid(7).toStdString());

  EXPECT_EQ(appProxyFor(url), viaProxy);
  // The failure still counts at exactly 600,000 ms; one second later the host is tried direct
  // first again.
  clock.advance(Millis(600'000));
  EXPECT_EQ(appProxyFor(url), viaProxy);
  clock.advance(Millis(1'000));
  EXPECT_EQ(appProxyFor(url), "DIRECT; " + viaProxy);
  // Other hosts go through the mixed port only, the loopback address direct.
  EXPECT_EQ(appProxyFor(QUrl("https://example.test/x")), viaProxy);
  // Loopback stays direct even though the connection is on.
  EXPECT_EQ(appProxyFor(QUrl("http://127.0.0.1:9/x")), "DIRECT");
}

TEST_F(PanelClientE2E, ConnectionFailureWithTheConnectionOffRecordsNoDirectFailure) {
  ASSERT_TRUE(panel_.Ready());
  LogLines log;
  // Each host counts as a panel host here, so the connection being off is the one condition that
  // keeps sendWithToken from the proxy step.
  AppRouting::instance().setPanelHostTest([](const QString&) { return true; });
  const QString closed = closedBase();
  bases_.bases = {closed, QString::fromStdString(panel_.BaseUrl())};
  panel_.Script("/api/v1/user/info", R"([{"body": {"data": {}}}])");
  auto info = finish(client_.userInfo());
  EXPECT_TRUE(info->value);
  EXPECT_EQ(log.count("direct connection failed"), 0);
  EXPECT_EQ(log.count("unreachable"), 1);
  // Still direct first, which would be false had the failed attempt been recorded for this host.
  EXPECT_EQ(AppRouting::instance().isDirectFirst("127.0.0.1"), true);
}

}  // namespace
}  // namespace nerovik::panel
