// Continue-to-pay of a pending order against the fake panel: the method sheet, the guard
// against paying twice when the method changes, orders with nothing left to pay.
#include "app/screens/purchase/order_payment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/payment_start.h"
#include "app/screens/purchase/recording_host.h"
#include "app/shell/ui_language.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using PlainJson = nlohmann::json;

// Points the client at the fake panel's address and offers no second one to fall back to.
class OrderPayBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

// Payment pages that close at once with a scripted result.
class ClosingPages final : public PaymentPages {
 public:
  // Left empty, it means the page closed without telling whether the user paid, which keeps the
  // payment pending.
  std::optional<bool> result;
  std::vector<PaymentPageParams> opened;
  QCoro::Task<std::optional<bool>> openPaymentPage(PaymentPageParams params) override {
    // Kept so that a test can check the amount and the QR flag the page was given.
    opened.push_back(params);
    co_return result;
  }
  QCoro::Task<std::optional<bool>> openBrowserPayPage(QString, std::int64_t, QString,
                                                      std::optional<QString>) override {
    co_return result;
  }
  void launch(const QUrl&) override {}
  bool callerShown() const override { return true; }
};

// Runs the real flow and a real PanelClient against a scripted panel, with the dialogs, sheets and
// payment pages replaced by recorders. Tests script the answers, call pay() and then compare the
// recorded requests and screens.
class OrderPaymentE2E : public ::testing::Test {
 protected:
  OrderPaymentE2E() : app_(argc_, argv_) {
    // The tests compare English texts. The language is set through a free function and outlasts
    // the fixture, so the destructor puts "zh" back.
    shell::setUiLanguage(QStringLiteral("en"));
    base_.base = QString::fromStdString(panel_.BaseUrl());
    client_.setAuthData(QStringLiteral("Bearer t"));
    host_.pages = &pages_;
    // Two methods are enough to tell a switch from a repeat. Card has no fee, while Bank adds 10
    // cents, which shows up in the amount paid.
    panel_.Script("/api/v1/user/order/getPaymentMethod",
                  R"([{"body": {"data": [{"id": 3, "name": "Card"},
                      {"id": 5, "name": "Bank", "handling_fee_fixed": 10}]}}])");
    panel_.Script("/api/v1/user/order/checkout",
                  R"([{"body": {"type": 0, "data": "wxp://c0de"}}])");
  }
  ~OrderPaymentE2E() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    // Runs in the destructor's body, while the panel, client and host members still exist for
    // whatever is left in the event loop.
    runtime::settleEventLoop();
  }

  std::shared_ptr<OrderCard> card(const char* json) {
    return std::make_shared<OrderCard>(OrderCard{panel::Order::fromJson(panel::Json::parse(json))});
  }
  // True when the flow ran to its end and cleared the busy flag, so each test that calls it also
  // checks the guard. The empty paySplits and wide callbacks exercise the flow's defaults.
  bool pay(const std::shared_ptr<OrderCard>& order) {
    auto done = finish(payOrderFlow(order, {host_,
                                            client_,
                                            started_,
                                            [this] { ++refreshes_; },
                                            {},
                                            [] { return QStringLiteral("https://shop.example"); },
                                            {}}));
    return done->value.has_value() && !order->paying;
  }
  // Gives the bodies sent to one path in request order, so its size doubles as a request count. An
  // empty body becomes a null JSON value, as parsing "" would throw.
  std::vector<PlainJson> bodiesOf(const std::string& path) {
    std::vector<PlainJson> bodies;
    for (const auto& request : PlainJson::parse(panel_.Requests()))
      if (request["path"] == path)
        bodies.push_back(request["body"] == "" ? PlainJson()
                                               : PlainJson::parse(std::string(request["body"])));
    return bodies;
  }

  // Declared ahead of app_ because members are built in this order and QCoreApplication needs argc
  // and argv to stay valid as long as it lives.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication app_;
  QTemporaryDir home_;
  // Each member from here on is built from earlier ones: the store needs the folder, the
  // credentials need the store, and the client needs the credentials and the address source.
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  OrderPayBase base_;
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  testing::RecordingHost host_;
  ClosingPages pages_;
  StartedPayMethods started_;
  int refreshes_ = 0;
};

TEST_F(OrderPaymentE2E, AnOrderWithNothingToPaySkipsTheSheet) {
  // Replaces the fixture's QR answer with type -1 and data true, the reply that counts as paid
  // with no page opened.
  panel_.Script("/api/v1/user/order/checkout", R"([{"body": {"type": -1, "data": true}}])");
  ASSERT_TRUE(
      pay(card(R"({"trade_no": "Z1", "total_amount": 0, "plan_id": 4, "period": "month_price"})")));
  EXPECT_TRUE(host_.sheets.empty());
  ASSERT_EQ(bodiesOf("/api/v1/user/order/checkout").size(), 1u);
  EXPECT_EQ(bodiesOf("/api/v1/user/order/checkout")[0]["method"], 0);
  // The checkout sends the shop's order page back as the way home from the gateway.
  EXPECT_EQ(bodiesOf("/api/v1/user/order/checkout")[0]["return_url"],
            "https://shop.example/#/orders/Z1");
  // Recorded as period/plan id/trade number, which shows that activation got the values of the
  // order itself.
  EXPECT_EQ(host_.activations, std::vector<QString>{"month_price/4/Z1"});
}

// Each row is one run on an order whose payment id is 3. The columns after the answers are what
// the run must leave behind: the preselected rows and the numbers of status checks, questions and
// checkouts.
TEST_F(OrderPaymentE2E, AnotherMethodThanTheLastCheckoutsAsksFirst) {
  const struct {
    const char* name;
    // Empty for a run with no payment started before, where the order's payment id decides alone.
    std::optional<QString> startedKey;
    // The key the user picks; "" stands for closing the sheet.
    QString choice;
    // Pasted unquoted into the JSON reply, so the panel sends a number: "0" is unpaid, "3" is
    // paid.
    const char* status;
    std::vector<bool> answers;
    std::vector<bool> selected;
    size_t statusChecks;
    size_t confirmations;
    size_t checkouts;
    std::vector<QString> activations;
  } cases[] = {
      {"switch declined", {}, "5", "0", {false}, {true, false}, 1, 1, 0, {}},
      {"switch confirmed", {}, "5", "0", {true}, {true, false}, 1, 1, 1, {}},
      {"paid meanwhile", {}, "5", "3", {}, {true, false}, 1, 0, 0, {"month_price/4/P1"}},
      {"same method as started", "5", "5", "0", {}, {false, true}, 0, 0, 1, {}},
      {"the order's own method", {}, "3", "0", {}, {true, false}, 0, 0, 1, {}},
      {"sheet closed", {}, "", "0", {}, {true, false}, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    // The rows share one fixture, so requests left from the row before would spoil the counts, and
    // the scripts have to be set again.
    panel_.Reset();
    panel_.Script("/api/v1/user/order/getPaymentMethod",
                  R"([{"body": {"data": [{"id": 3, "name": "Card"},
                      {"id": 5, "name": "Bank", "handling_fee_fixed": 10}]}}])");
    panel_.Script("/api/v1/user/order/checkout",
                  R"([{"body": {"type": 0, "data": "wxp://c0de"}}])");
    panel_.Script("/api/v1/user/order/check",
                  std::string(R"([{"body": {"data": )") + c.status + "}}]");
    host_.sheets.clear();
    host_.confirmations.clear();
    host_.activations.clear();
    pages_.opened.clear();
    // A confirmed switch leaves "5" recorded for P1. Kept, it would make the next row's choice of
    // 5 look like a repeat and skip the status check.
    started_ = {};
    if (c.startedKey) started_.record("P1", *c.startedKey);
    host_.confirmAnswers = {c.answers.begin(), c.answers.end()};
    host_.sheetChoice = c.choice.isEmpty() ? std::nullopt : std::optional(c.choice);
    const auto order =
        card(R"({"trade_no": "P1", "total_amount": 1500, "payment_id": 3, "plan_id": 4,
                                "period": "month_price", "plan": {"name": "Pro"}})");
    ASSERT_TRUE(pay(order)) << c.name;
    ASSERT_EQ(host_.sheets.size(), 1u) << c.name;
    EXPECT_EQ(host_.sheets[0].heading, "Pro · Monthly") << c.name;
    // The sheet shows the order's total without a fee, also when Bank is chosen.
    EXPECT_EQ(host_.sheets[0].amount, "¥15.00") << c.name;
    std::vector<bool> selected;
    for (const auto& row : host_.sheets[0].rows)
      selected.push_back(row.selected);
    EXPECT_EQ(selected, c.selected) << c.name;
    EXPECT_EQ(bodiesOf("/api/v1/user/order/check").size(), c.statusChecks) << c.name;
    EXPECT_EQ(host_.confirmations.size(), c.confirmations) << c.name;
    EXPECT_EQ(bodiesOf("/api/v1/user/order/checkout").size(), c.checkouts) << c.name;
    EXPECT_EQ(host_.activations, c.activations) << c.name;
    if (c.checkouts == 1) {
      ASSERT_EQ(pages_.opened.size(), 1u) << c.name;
      EXPECT_TRUE(pages_.opened[0].isQr);
      // Bank's fixed fee is added here, 1500 + 10 = 1510; Card stays at 1500.
      EXPECT_EQ(pages_.opened[0].amountCents, c.choice == "5" ? 1510 : 1500) << c.name;
      // Left without a result: pending, the method stays recorded for the next attempt.
      EXPECT_EQ(started_.find("P1"), c.choice) << c.name;
    }
  }
}

TEST_F(OrderPaymentE2E, NoMethodsIsSaidAndASecondTapWhileRunningDoesNothing) {
  panel_.Script("/api/v1/user/order/getPaymentMethod", R"([{"body": {"data": []}}])");
  ASSERT_TRUE(pay(card(R"({"trade_no": "N1", "total_amount": 100})")));
  EXPECT_EQ(host_.errorToasts,
            std::vector<QString>{"No payment method available, please contact support"});

  auto order = card(R"({"trade_no": "N2", "total_amount": 100})");
  // Set by hand to stand for a flow already running on this card.
  order->paying = true;
  // Called without pay(), which expects the flag to be cleared at the end; here it has to stay
  // set.
  ASSERT_TRUE(finish(payOrderFlow(order, {host_, client_, started_, {}, {}, {}, {}}))->value);
  EXPECT_TRUE(order->paying);
  // The one request belongs to N1, so the turned-away run for N2 asked the panel nothing.
  EXPECT_EQ(bodiesOf("/api/v1/user/order/getPaymentMethod").size(), 1u);
}

}  // namespace
}  // namespace nerovik::purchase
