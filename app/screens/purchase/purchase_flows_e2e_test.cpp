// The buy dialog's coupon check and the cancellation of an order against the fake panel: late
// answers, periods a coupon does not fit, and orders paid while the user was deciding.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/buy_dialog_state.h"
#include "app/screens/purchase/order_cancel.h"
#include "app/screens/purchase/purchase_requests.h"
#include "app/screens/purchase/recording_host.h"
#include "app/shell/ui_language.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using panel::testing::runUntil;
using PlainJson = nlohmann::json;

// Serves one address, which the fixture sets once the fake panel is up. Having no next address
// means a failed request has no other base to move on to.
class FlowsBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Prices are in cents. The yearly price is deliberately below twelve monthly ones, which the
// saving checked later relies on.
panel::Plan monthlyAndYearly() {
  return panel::Plan::fromJson(
      panel::Json::parse(R"({"id": 7, "month_price": 1500, "year_price": 15000})"));
}

// Wires a real panel client to a fake panel, with a recording host in place of the interface.
// Members are built in declaration order and several keep references to earlier ones, so the
// stores must stay above the client, and the client's base and credentials above the client
// itself.
class PurchaseFlowsE2E : public ::testing::Test {
 protected:
  PurchaseFlowsE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    base_.base = QString::fromStdString(panel_.BaseUrl());
    client_.setAuthData(QStringLiteral("Bearer t"));
  }
  // The language is set through a free function and outlives the fixture, so it is put back for
  // later tests. The event loop is settled here because the members that pending work may refer to
  // are destroyed only after this body.
  ~PurchaseFlowsE2E() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

  // The dialog starts on the first price, the monthly one. Its check callback captures the
  // fixture, so the dialog must not outlive the test.
  std::unique_ptr<BuyDialogState> openDialog() {
    const panel::Plan plan = monthlyAndYearly();
    return std::make_unique<BuyDialogState>(
        BuyDialogRequest{plan, plan.prices, plan.prices.front(), 0},
        [this](QString code, std::int64_t planId, QString period) {
          return checkCoupon(client_, code, planId, period);
        });
  }
  std::vector<PlainJson> bodiesOf(const std::string& path) {
    std::vector<PlainJson> bodies;
    for (const auto& request : PlainJson::parse(panel_.Requests())) {
      // A request without a body becomes a null JSON value, since parsing an empty string would
      // throw. It still counts in the size of the result.
      if (request["path"] == path)
        bodies.push_back(request["body"] == "" ? PlainJson()
                                               : PlainJson::parse(std::string(request["body"])));
    }
    return bodies;
  }

  // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
  // three are members declared before app_.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  runtime::ManualClock clock_;
  QTemporaryDir home_;
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  FlowsBase base_;
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  testing::RecordingHost host_;
  StartedPayMethods started_;
  int refreshes_ = 0;
};

// The delayed answer would take 500 off and leave 1000. A due amount still at 1500 shows that it
// was ignored.
TEST_F(PurchaseFlowsE2E, ACouponAnswerThatArrivesAfterAnEditIsDropped) {
  panel_.Script("/api/v1/user/coupon/check",
                R"([{"delay": 0.5, "body": {"data": {"code": "OLD", "type": 1, "value": 500}}}])");
  auto dialog = openDialog();
  dialog->editCoupon(QStringLiteral("OLD"));
  // Started without waiting, so that the edit below happens while the request is still under way.
  // Waiting here would let the old coupon be accepted before the edit.
  auto late = panel::testing::start<bool>(panel::testing::completion(dialog->checkCoupon()));
  EXPECT_TRUE(dialog->checking());
  dialog->editCoupon(QStringLiteral("NEW"));
  EXPECT_FALSE(dialog->checking());
  ASSERT_TRUE(runUntil([&] { return late->finished; }));
  EXPECT_FALSE(dialog->acceptedCoupon());
  EXPECT_FALSE(dialog->couponError());
  EXPECT_FALSE(dialog->checking());
  EXPECT_EQ(dialog->dueCents(), 1500);
}

TEST_F(PurchaseFlowsE2E, AYearlyCouponIsRefusedForMonthlyWithThePeriodsItFits) {
  panel_.Script("/api/v1/user/coupon/check", R"([{"body": {"data": {"code": "Y", "name": "Year",
      "type": 2, "value": 12.5, "limit_period": "yearly"}}}])");
  auto dialog = openDialog();
  // The spaces around the code are dropped before sending: the first recorded body holds "Y".
  dialog->editCoupon(QStringLiteral(" Y "));
  dialog->selectPeriod(panel::PlanPeriod::yearPrice);
  ASSERT_TRUE(finish(dialog->checkCoupon())->value);
  ASSERT_TRUE(dialog->acceptedCoupon());
  // 15000 * (100 - 12.5) / 100 = 13125.
  EXPECT_EQ(dialog->dueCents(), 13125);
  EXPECT_EQ(dialog->couponStatus(), "Using “Year” (-12.5%)");

  dialog->selectPeriod(panel::PlanPeriod::monthPrice);  // checks again for the new period
  ASSERT_TRUE(runUntil([&] { return !dialog->checking(); }));
  EXPECT_FALSE(dialog->acceptedCoupon());
  EXPECT_EQ(dialog->couponError(),
            QStringLiteral("This coupon can't be used for Monthly. Valid for: Yearly"));
  const auto bodies = bodiesOf("/api/v1/user/coupon/check");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], (PlainJson{{"code", "Y"}, {"plan_id", 7}, {"period", "year_price"}}));
  EXPECT_EQ(bodies[1]["period"], "month_price");

  // Placing the order with a refused code keeps the dialog open.
  auto placed = finish(dialog->submit());
  // The outer check only says that submit() ran to its end; the inner value is its answer, false
  // for an order not placed.
  ASSERT_TRUE(placed->value);
  EXPECT_FALSE(*placed->value);
  // Twelve months at 1500 come to 18000, which is 3000 more than the yearly 15000.
  EXPECT_EQ(dialog->savingCents({panel::PlanPeriod::yearPrice, 15000}), 3000);
}

TEST_F(PurchaseFlowsE2E, CancellingAsksAccordingToWhetherAPaymentWasStarted) {
  panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}])");
  panel_.Script("/api/v1/user/order/cancel", R"([{"body": {"data": true}}])");
  // Order A has no sign of a payment. B has one recorded in started_, and C carries a payment id
  // from the panel. Either sign changes the icon of the question and adds a second status check.
  const struct {
    const char* order;
    bool startedHere;
    QString icon;
    int statusChecks;
  } cases[] = {
      {R"({"trade_no": "A", "status": 0, "payment_id": 0})", false, "receipt_long", 1},
      {R"({"trade_no": "B", "status": 0, "payment_id": 0})", true, "error", 2},
      {R"({"trade_no": "C", "status": 0, "payment_id": 3})", false, "error", 2},
  };
  for (const auto& c : cases) {
    // Requests are counted per case, so the log must start empty each time; the answers are then
    // scripted again.
    panel_.Reset();
    panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}])");
    panel_.Script("/api/v1/user/order/cancel", R"([{"body": {"data": true}}])");
    auto card =
        std::make_shared<OrderCard>(OrderCard{panel::Order::fromJson(panel::Json::parse(c.order))});
    if (c.startedHere) started_.record(card->order.tradeNo, QStringLiteral("2"));
    host_.confirmations.clear();
    host_.confirmAnswers = {true};
    ASSERT_TRUE(
        finish(cancelOrderFlow(card, host_, client_, started_, [this] { ++refreshes_; }))->value);
    ASSERT_EQ(host_.confirmations.size(), 1u) << c.order;
    EXPECT_EQ(host_.confirmations[0].icon, c.icon) << c.order;
    EXPECT_EQ(bodiesOf("/api/v1/user/order/check").size(), static_cast<size_t>(c.statusChecks))
        << c.order;
    EXPECT_EQ(bodiesOf("/api/v1/user/order/cancel").size(), 1u) << c.order;
    EXPECT_FALSE(card->cancelling);
  }
  // refreshes_ is not reset between cases, so this is one refresh for each of the three cancelled
  // orders.
  EXPECT_EQ(refreshes_, 3);
}

TEST_F(PurchaseFlowsE2E, AnOrderPaidWhileTheUserConfirmedIsNotCancelled) {
  // The first status check, before the question, finds the order unpaid; the second, after the
  // user agreed, finds it paid. The second answer is the string "3" rather than a number, so the
  // status has to be read from both forms.
  panel_.Script("/api/v1/user/order/check", R"([{"body": {"data": 0}}, {"body": {"data": "3"}}])");
  panel_.Script("/api/v1/user/order/cancel", R"([{"body": {"data": true}}])");
  // The payment id makes this order like case C above, so it gets the second check this test
  // depends on.
  auto card = std::make_shared<OrderCard>(OrderCard{
      panel::Order::fromJson(panel::Json::parse(R"({"trade_no": "P", "payment_id": 2})"))});
  host_.confirmAnswers = {true};
  auto flow = panel::testing::start<bool>(panel::testing::completion(
      cancelOrderFlow(card, host_, client_, started_, [this] { ++refreshes_; })));
  // A second tap while the first flow runs does nothing.
  ASSERT_TRUE(
      finish(cancelOrderFlow(card, host_, client_, started_, [this] { ++refreshes_; }))->value);
  ASSERT_TRUE(runUntil([&] { return flow->finished; }));
  EXPECT_EQ(host_.toasts,
            std::vector<QString>{"This order is already paid and can't be cancelled. Refreshing…"});
  EXPECT_TRUE(bodiesOf("/api/v1/user/order/cancel").empty());
  // Only the first flow refreshes and asks; the second tap would have raised both counts to 2.
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(host_.confirmations.size(), 1u);
  // The flag must be cleared on this early way out too, or the card would stay busy after the
  // refusal.
  EXPECT_FALSE(card->cancelling);
}

}  // namespace
}  // namespace nerovik::purchase
