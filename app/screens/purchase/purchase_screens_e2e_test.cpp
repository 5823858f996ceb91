// The purchase screens put together over a signed-in session and the fake panel: the page
// models follow the lists, a card's buy button reaches the buy dialog, and cancelling a row
// reaches the panel and reloads the orders.
#include "app/screens/purchase/purchase_screens.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_notifier.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/recording_host.h"
#include "app/shell/ui_language.h"
#include "app/storage/blob_store.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;

class ScreensBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

int requestsTo(nerovik::testing::FakePanel& panel, const std::string& path) {
  int count = 0;
  for (const auto& request : nlohmann::json::parse(panel.Requests()))
    count += request["path"] == path;
  return count;
}

class PurchaseScreensE2E : public ::testing::Test {
 protected:
  PurchaseScreensE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    base_.base = QString::fromStdString(panel_.BaseUrl());
    panel_.AddAccount(R"({"email": "a@x.test", "password": "pw",
                          "info": {"email": "a@x.test", "uuid": "u-a"},
                          "subscribe": {"plan_id": 0}})");
    panel_.Script("/api/v1/user/plan/fetch", R"([{"body": {"data": [
        {"id": 7, "name": "Standard", "show": 1, "month_price": 1500}]}}])");
    panel_.Script("/api/v1/user/order/fetch", R"([{"body": {"data": [
        {"trade_no": "T1", "status": 0, "total_amount": 1500, "created_at": 1700000000}]}}])");
    panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}])");
    panel_.Script("/api/v1/user/order/cancel", R"([{"body": {"data": true}}])");
  }
  ~PurchaseScreensE2E() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  storage::BlobStore blobs_{home_.path(), preferences_};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  ScreensBase base_;
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  panel::PanelNotifier session_{client_, credentials_, preferences_};
  testing::RecordingHost host_;
  PurchaseScreens screens_{client_,
                           session_,
                           blobs_,
                           host_,
                           []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                           [] { return false; }};
};

TEST_F(PurchaseScreensE2E, PageModelsFollowTheListsAndTheirActionsReachThePanel) {
  ASSERT_TRUE(finish(session_.signIn("a@x.test", "pw"))->value);
  int plansChanges = 0;
  QObject::connect(&screens_.plansPage(), &PlansPageModel::changed, [&] { ++plansChanges; });
  ASSERT_TRUE(finish(screens_.lists().plans().refresh())->value);
  ASSERT_TRUE(finish(screens_.lists().orders().refresh())->value);
  EXPECT_GE(plansChanges, 1);
  ASSERT_EQ(screens_.plansPage().cards().size(), 1);
  EXPECT_EQ(screens_.plansPage().subtitle(), "No plan yet, pick one");
  EXPECT_EQ(screens_.lists().pendingOrderCount(), 1);

  screens_.plansPage().buy(7);
  ASSERT_TRUE(runUntil([&] { return !host_.dialogs.empty(); }));
  EXPECT_EQ(host_.dialogs.front().plan.name, "Standard");

  const int orderFetches = requestsTo(panel_, "/api/v1/user/order/fetch");
  host_.confirmAnswers = {true};
  screens_.ordersPage().cancel(QStringLiteral("T1"));
  ASSERT_TRUE(runUntil([&] { return requestsTo(panel_, "/api/v1/user/order/cancel") == 1; }));
  ASSERT_TRUE(
      runUntil([&] { return requestsTo(panel_, "/api/v1/user/order/fetch") > orderFetches; }));
  EXPECT_EQ(host_.confirmations.size(), 1u);
}

}  // namespace
}  // namespace nerovik::purchase
