// The plans and orders lists against the fake panel over app objects built anew for each start
// of the app on one data directory (the secret store stands for the system's, which outlives
// the app); a second start of the app is a second process.
#include "app/screens/purchase/purchase_lists.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;

class ListsBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// What one start of the app holds.
struct AppStart {
  AppStart(const QString& home, platform::secretstore::FakeSecretStore& secrets,
           const QString& base)
      : preferences(home), blobs(home, preferences), credentials(preferences, secrets) {
    apiBase.base = base;
  }
  ~AppStart() { runtime::settleEventLoop(); }

  storage::PreferencesStore preferences;
  storage::BlobStore blobs;
  storage::CredentialStore credentials;
  ListsBase apiBase;
  panel::PanelClient client{apiBase, credentials, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session{client, credentials, preferences};
  PurchaseLists lists{client, session, blobs};
};

std::vector<QString> tradeNumbers(const std::optional<std::vector<panel::Order>>& orders) {
  std::vector<QString> numbers;
  for (const panel::Order& order : orders.value_or(std::vector<panel::Order>{}))
    numbers.push_back(order.tradeNo);
  return numbers;
}

std::vector<std::int64_t> planIds(const std::optional<std::vector<panel::Plan>>& plans) {
  std::vector<std::int64_t> ids;
  for (const panel::Plan& plan : plans.value_or(std::vector<panel::Plan>{}))
    ids.push_back(plan.id);
  return ids;
}

class PurchaseListsE2E : public ::testing::Test {
 protected:
  PurchaseListsE2E() : app_(argc_, argv_) {
    panel_.AddAccount(R"({"email": "a@x.test", "password": "pw",
                          "info": {"email": "a@x.test", "uuid": "u-a"}})");
    panel_.AddAccount(R"({"email": "b@x.test", "password": "pw",
                          "info": {"email": "b@x.test", "uuid": "u-b"}})");
  }

  std::unique_ptr<AppStart> start() {
    return std::make_unique<AppStart>(home_.path(), secrets_,
                                      QString::fromStdString(panel_.BaseUrl()));
  }
  void scriptLists(const char* status, const char* plans, const char* orders,
                   double orderDelay = 0) {
    panel_.Script("/api/v1/user/plan/fetch",
                  std::string(R"([{"status": )") + status + R"(, "body": )" + plans + "}]");
    panel_.Script("/api/v1/user/order/fetch", std::string(R"([{"status": )") + status +
                                                  R"(, "delay": )" + std::to_string(orderDelay) +
                                                  R"(, "body": )" + orders + "}]");
  }
  size_t ordersAsked() {
    size_t count = 0;
    for (const auto& request : nlohmann::json::parse(panel_.Requests()))
      count += request["path"] == "/api/v1/user/order/fetch";
    return count;
  }
  static void refreshBoth(AppStart& app) {
    ASSERT_TRUE(finish(app.lists.plans().refresh())->value);
    ASSERT_TRUE(finish(app.lists.orders().refresh())->value);
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  QTemporaryDir home_;
  platform::secretstore::FakeSecretStore secrets_;
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
};

// The second start of the app runs in a process of its own (this test again, in the role this
// variable names): only the data directory and the system's secret store (handed over, as the
// system keeps it) carry over.
constexpr char kSecondStart[] = "NV_PURCHASE_LISTS_SECOND_START";

// The second start: the panel answers 500, the same user sees the saved lists, marked as such;
// signed out the saved pending order makes no badge; another user sees none of them.
void secondStart(const nlohmann::json& handover) {
  platform::secretstore::FakeSecretStore secrets;
  secrets.values = handover["secrets"].get<std::map<std::string, std::string>>();
  AppStart second(QString::fromStdString(handover["home"]), secrets,
                  QString::fromStdString(handover["panel"]));
  second.session.restore();
  ASSERT_EQ(second.lists.userKey(), "u-a");
  ASSERT_TRUE(finish(second.lists.plans().refresh())->value);
  ASSERT_TRUE(finish(second.lists.orders().refresh())->value);
  EXPECT_EQ(second.lists.orders().error(), QStringLiteral("down"));
  EXPECT_TRUE(second.lists.orders().showingSaved());
  EXPECT_TRUE(second.lists.plans().showingSaved());
  EXPECT_EQ(tradeNumbers(second.lists.orders().shown()), (std::vector<QString>{"T-new", "T-old"}));
  const auto plans = second.lists.plans().shown();
  EXPECT_EQ(planIds(plans), std::vector<std::int64_t>{7});
  ASSERT_TRUE(plans);
  EXPECT_EQ(plans->front().prices.front().cents, 1990);
  EXPECT_EQ(second.lists.pendingOrderCount(), 1);

  ASSERT_TRUE(finish(second.session.signOut())->value);
  EXPECT_EQ(second.lists.pendingOrderCount(), 0);
  EXPECT_FALSE(second.lists.orders().shown());
  ASSERT_TRUE(finish(second.session.signIn("b@x.test", "pw"))->value);
  ASSERT_TRUE(finish(second.lists.plans().refresh())->value);
  ASSERT_TRUE(finish(second.lists.orders().refresh())->value);
  EXPECT_FALSE(second.lists.orders().shown());
  EXPECT_FALSE(second.lists.plans().shown());
  EXPECT_FALSE(second.lists.orders().showingSaved());
  EXPECT_EQ(second.lists.pendingOrderCount(), 0);
}

TEST_F(PurchaseListsE2E, ASecondStartShowsTheSameUsersSavedListsAndAnotherUserNone) {
  if (qEnvironmentVariableIsSet(kSecondStart)) {
    secondStart(nlohmann::json::parse(qgetenv(kSecondStart).toStdString()));
    return;
  }
  scriptLists("200", R"({"data": [{"id": 7, "show": 1, "month_price": 1990}]})",
              R"({"data": [{"trade_no": "T-old", "created_at": 100, "status": 3},
                           {"trade_no": "T-new", "created_at": 200, "status": 0}]})");
  {
    auto first = start();
    ASSERT_TRUE(finish(first->session.signIn("a@x.test", "pw"))->value);
    refreshBoth(*first);
    EXPECT_EQ(tradeNumbers(first->lists.orders().shown()),
              (std::vector<QString>{"T-new", "T-old"}));  // newest first
    EXPECT_EQ(first->lists.pendingOrderCount(), 1);
    EXPECT_FALSE(first->lists.orders().showingSaved());
    ASSERT_TRUE(finish(first->blobs.flushCaches())->value);
  }

  scriptLists("500", R"({"message": "down"})", R"({"message": "down"})");
  const size_t ordersAskedBefore = ordersAsked();
  const nlohmann::json handover{{"home", home_.path().toStdString()},
                                {"panel", panel_.BaseUrl()},
                                {"secrets", secrets_.values}};
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QString::fromLatin1(kSecondStart), QString::fromStdString(handover.dump()));
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
              {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
  ASSERT_TRUE(child.waitForStarted());
  // Waits with the event loop running, which reads the output as it comes.
  ASSERT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }, 60'000));
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  // One list refresh for each user: the badge of the signed-out start asked for nothing.
  EXPECT_EQ(ordersAsked(), ordersAskedBefore + 2);
}

// The list asked for with the first account's sign-in arrives after the second account signed
// in: it is the first account's, and is kept as such.
TEST_F(PurchaseListsE2E, AListArrivingAfterAnotherSignInStaysWithTheUserItWasFetchedFor) {
  scriptLists("200", R"({"data": []})", R"({"data": [{"trade_no": "of-a", "status": 0}]})",
              /*orderDelay=*/1.0);
  auto app = start();
  ASSERT_TRUE(finish(app->session.signIn("a@x.test", "pw"))->value);
  auto slow =
      panel::testing::start<bool>(panel::testing::completion(app->lists.orders().refresh()));
  ASSERT_TRUE(finish(app->session.signOut())->value);
  ASSERT_TRUE(finish(app->session.signIn("b@x.test", "pw"))->value);
  ASSERT_TRUE(runUntil([&] { return slow->finished; }));

  EXPECT_FALSE(app->lists.orders().shown()) << "the first account's orders shown to the second";
  EXPECT_EQ(app->blobs.read("nv.cache.orders.u-b"), std::nullopt);
  EXPECT_NE(app->blobs.read("nv.cache.orders.u-a").value_or("").find("of-a"), std::string::npos);
}

}  // namespace
}  // namespace nerovik::purchase
