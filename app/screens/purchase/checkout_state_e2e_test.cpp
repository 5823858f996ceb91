// The confirm-order page's actions against the fake panel: creating and settling the order,
// the bill question, unpaid orders in the way, switching methods and the coupon lock.
#include "app/screens/purchase/checkout_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <deque>
#include <nlohmann/json.hpp>

#include "app/panel/api_base_source.h"
#include "app/panel/panel_client.h"
#include "app/panel/panel_endpoints.h"
#include "app/panel/panel_test_support.h"
#include "app/runtime/settle.h"
#include "app/screens/purchase/checkout_texts.h"
#include "app/screens/purchase/recording_host.h"
#include "app/shell/ui_language.h"
#include "app/storage/credential_store.h"
#include "platform/secretstore/fake_secret_store.h"
#include "support/fake_panel.h"

namespace nerovik::purchase {
namespace {

using panel::testing::finish;
using PlainJson = nlohmann::json;

// Hands the client one fixed address. With no next base to offer, a failing request has nowhere
// else to go, so the panel's request list holds the whole traffic of a test.
class CheckoutBase final : public panel::ApiBaseSource {
 public:
  QString base;
  QCoro::Task<QString> currentApiBase() override { co_return QString(base); }
  std::optional<QString> nextApiBase(const QString&) override { return std::nullopt; }
};

constexpr const char* kSave = "/api/v1/user/order/save";
constexpr const char* kDetail = "/api/v1/user/order/detail";
constexpr const char* kCheckout = "/api/v1/user/order/checkout";
constexpr const char* kCancel = "/api/v1/user/order/cancel";
constexpr const char* kCheck = "/api/v1/user/order/check";
constexpr const char* kMethods = "/api/v1/user/order/getPaymentMethod";

// The default purchase of these tests: 1500 cents for a month and no coupon, so the estimate
// before any fee is ¥15.00.
PurchaseChoice monthly() {
  PurchaseChoice choice;
  choice.price = {panel::PlanPeriod::monthPrice, 1500};
  return choice;
}

// Wires a real CheckoutState to the fake panel and records what the page asks of its surroundings.
// Members are built from top to bottom and destroyed in reverse, so the order of the fields below
// matters: each object comes after those it refers to.
class CheckoutStateE2E : public ::testing::Test {
 protected:
  // The tests compare English texts, so the language is set before a page exists. The panel member
  // is already running when this body executes, which is why its address can be read here.
  CheckoutStateE2E() : app_(argc_, argv_) {
    shell::setUiLanguage(QStringLiteral("en"));
    base_.base = QString::fromStdString(panel_.BaseUrl());
    client_.setAuthData(QStringLiteral("Bearer t"));
  }
  // The language setting outlives the fixture, so it is put back to "zh". The event loop is
  // settled in the destructor's body because the client, host and panel members still exist at
  // that point; work left in the queue would otherwise run after they are gone.
  ~CheckoutStateE2E() override {
    shell::setUiLanguage(QStringLiteral("zh"));
    runtime::settleEventLoop();
  }

  // Two methods, the second with a 10% fee.
  void scriptTwoMethods() {
    // The first method is the one a new page starts with, so a test that selects nothing pays
    // without a fee.
    panel_.Script(kMethods, R"([{"body": {"data": [{"id": 1, "name": "Alipay", "payment": "A"},
        {"id": 3, "name": "WeChat", "payment": "W", "handling_fee_percent": 10}]}}])");
  }
  // Builds the page for plan 7 and returns it only when its methods have loaded, so a caller can
  // select a method or pay at once. The services capture the fixture, so the page must not outlive
  // it.
  std::unique_ptr<CheckoutState> open(PurchaseChoice choice = monthly()) {
    panel::Plan plan;
    plan.id = 7;
    plan.name = QStringLiteral("Basic");
    CheckoutState::Services services;
    services.startPayment = [this](PaymentStart start) -> QCoro::Task<PayOutcome> {
      starts_.push_back(start);
      // Each queued outcome serves one payment, in order. With the queue empty the payment stays
      // pending, which is what leaves an order open on the page for a second press.
      PayOutcome outcome = outcomes_.empty() ? PayOutcome::pending : outcomes_.front();
      if (!outcomes_.empty()) outcomes_.pop_front();
      co_return outcome;
    };
    services.showPaidActivation = [this](QString period, std::int64_t planId,
                                         QString tradeNo) -> QCoro::Task<> {
      // Joined into one string so that a single comparison covers all three arguments, for example
      // "month_price/7/F1".
      activations_.push_back(period + u'/' + QString::number(planId) + u'/' + tradeNo);
      co_return;
    };
    services.fetchOrders = [this] { return panel::fetchOrders(client_); };
    services.refreshOrders = [this] { ++refreshes_; };
    // No balance, so no balance deduction enters the amounts expected below.
    services.balanceCents = [] { return std::int64_t{0}; };
    services.siteBase = [] { return QStringLiteral("https://shop.example"); };
    // Reads the fixture's map at the time of the call, so a test fills paySplits_ before open().
    services.paySplits = [this] { return paySplits_; };
    auto state = std::make_unique<CheckoutState>(plan, choice, client_, host_, std::move(services));
    panel::testing::runUntil([&] { return !state->methodsLoading(); });
    return state;
  }
  // Collects what was sent to one path, in the order of the panel's list. A request without a body
  // gives its query instead, so both kinds can be compared as JSON.
  std::vector<PlainJson> bodiesOf(const std::string& path) {
    std::vector<PlainJson> bodies;
    for (const auto& request : PlainJson::parse(panel_.Requests())) {
      if (request["path"] == path)
        bodies.push_back(request["body"] == "" ? PlainJson(request["query"])
                                               : PlainJson::parse(std::string(request["body"])));
    }
    return bodies;
  }

  // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these three
  // are members declared before it and not locals.
  int argc_ = 1;
  char name_[8] = "e2e";
  char* argv_[2] = {name_, nullptr};
  // Comes before the client and the panel because network replies and queued calls need an
  // application object with an event loop.
  QCoreApplication app_;
  QTemporaryDir home_;
  // The folder is declared first, so it is removed only after the store that lives in it is
  // destroyed.
  storage::PreferencesStore preferences_{home_.path()};
  platform::secretstore::FakeSecretStore secrets_;
  storage::CredentialStore credentials_{preferences_, secrets_};
  nerovik::testing::FakePanel panel_{FAKE_PANEL_SCRIPT};
  CheckoutBase base_;
  // base_ still holds an empty address at this point; the constructor's body fills it before a
  // page sends its first request.
  panel::PanelClient client_{base_, credentials_, [] { return QStringLiteral("agent"); }};
  testing::RecordingHost host_;
  std::vector<PaymentStart> starts_;
  std::deque<PayOutcome> outcomes_;
  std::vector<QString> activations_;
  int refreshes_ = 0;
  // Keyed by the panel's method id; empty unless a test sets it.
  std::map<int, panel::PaySwitch> paySplits_;
};

// The coupon takes 1500 off a price of 1500, so nothing is due and the empty method list is no
// obstacle. The order still goes through save, detail and checkout, with 0 in place of a method
// id.
TEST_F(CheckoutStateE2E, AFreeOrderWithoutMethodsChecksOutWithMethodZero) {
  panel_.Script(kMethods, R"([{"body": {"data": []}}])");
  panel_.Script(kSave, R"([{"body": {"data": "F1"}}])");
  panel_.Script(kDetail, R"([{"body": {"data": {"trade_no": "F1", "total_amount": 0,
      "discount_amount": 1500}}}])");
  panel_.Script(kCheckout, R"([{"body": {"type": -1, "data": true}}])");
  // A paid outcome is what leads to the activation checked at the end; the default would leave the
  // order pending.
  outcomes_ = {PayOutcome::paid};
  panel::PlanPrice month{panel::PlanPeriod::monthPrice, 1500};
  Coupon all;
  all.code = QStringLiteral("ALL");
  all.type = 1;
  all.amountOffCents = 1500;
  auto page = open({month, QStringLiteral("ALL"), all});
  EXPECT_TRUE(page->methods().empty());
  EXPECT_TRUE(page->nothingToPay());
  // The label depends on what is due, and 1500 - 1500 = 0 gives "Activate" instead of "Pay".
  EXPECT_EQ(checkoutBreakdown(*page).payLabel, "Activate");
  EXPECT_EQ(checkoutBreakdown(*page).amountToPay, "¥0.00");
  ASSERT_TRUE(finish(page->pay())->value);

  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(host_.errorToasts.empty()) << host_.errorToasts.front().toStdString();
  // The bill's total of 0 and discount of 1500 match the estimate, so there is nothing to ask
  // about.
  EXPECT_TRUE(host_.billQuestions.empty());
  ASSERT_EQ(bodiesOf(kCheckout).size(), 1u);
  EXPECT_EQ(bodiesOf(kCheckout)[0]["method"], 0);
  EXPECT_EQ(bodiesOf(kSave)[0],
            (PlainJson{{"plan_id", 7}, {"period", "month_price"}, {"coupon_code", "ALL"}}));
  ASSERT_EQ(starts_.size(), 1u);
  // Without a method the key is "0" and the name stays unset; the payment service is still called
  // once.
  EXPECT_EQ(starts_[0].methodKey, "0");
  EXPECT_EQ(starts_[0].amountCents, 0);
  EXPECT_FALSE(starts_[0].methodName);
  EXPECT_EQ(activations_, std::vector<QString>{"month_price/7/F1"});
  // Once paid, the order is forgotten, so another press would not pick it up again.
  EXPECT_FALSE(page->createdTradeNo());
  EXPECT_FALSE(page->submitting());
}

TEST_F(CheckoutStateE2E, OnlyABillThatDiffersIsAskedAboutAndADeclinedOneIsCancelled) {
  // The estimate is 1500. A total of 1499 has a fee of 149.9, rounded to 150, and comes to 1649.
  // In the third case the total agrees but the credit of 1 does not: 1500 - 1 = 1499, so a charge
  // of 1 makes up the rest and the question is still asked. A total of 3000 leaves 1500
  // unexplained and has a fee of 300.
  const struct {
    const char* bill;
    bool asked;
    std::int64_t amountCents;  // with the 10% fee
    std::int64_t feeCents;
    // The bill's lines between the subtotal and the fee: they add up to its total.
    std::vector<BillRow> between;
  } cases[] = {
      {R"({"trade_no": "B1", "total_amount": 1500})", false, 1650, 150, {}},
      {R"({"trade_no": "B1", "total_amount": 1499})",
       true,
       1649,
       150,
       {{"Other deductions", "-¥0.01", BillRow::Tone::credit}}},
      {R"({"trade_no": "B1", "total_amount": 1500, "surplus_amount": 1})",
       true,
       1650,
       150,
       {{"Current plan credit", "-¥0.01", BillRow::Tone::credit},
        {"Other charges", "+¥0.01", BillRow::Tone::normal}}},
      {R"({"trade_no": "B1", "total_amount": 3000})",
       true,
       3300,
       300,
       {{"Other charges", "+¥15.00", BillRow::Tone::normal}}},
  };
  for (const auto& c : cases) {
    // The size checks below count from zero, so the panel, the questions and the starts are
    // cleared for each case.
    panel_.Reset();
    host_.billQuestions.clear();
    starts_.clear();
    scriptTwoMethods();
    // B1 answers the first press. B2 is used only when the first order was declined and the next
    // press has to save again.
    panel_.Script(kSave, R"([{"body": {"data": "B1"}}, {"body": {"data": "B2"}}])");
    panel_.Script(kDetail, "[{\"body\": {\"data\": " + std::string(c.bill) + "}}]");
    panel_.Script(kCancel, R"([{"body": {"data": true}}])");
    panel_.Script(kCheckout, R"([{"body": {"type": 0, "data": "weixin://wxpay/x"}}])");
    auto page = open();
    // Selects the method with the fee, so that both the question and the started payment must
    // carry it.
    page->selectMethod(QStringLiteral("3"));
    ASSERT_TRUE(finish(page->pay())->value);
    // No answer is queued for this first press, and an unanswered question counts as declined.
    ASSERT_EQ(host_.billQuestions.size(), c.asked ? 1u : 0u) << c.bill;
    if (c.asked) {
      // Declined: the order is withdrawn on the panel and the next press makes a new one.
      EXPECT_EQ(host_.billQuestions[0].feeCents, c.feeCents) << c.bill;
      EXPECT_EQ(bodiesOf(kCancel), (std::vector<PlainJson>{PlainJson{{"trade_no", "B1"}}}));
      EXPECT_FALSE(page->createdTradeNo());
      EXPECT_TRUE(starts_.empty());
      // The same difference is asked about again for the new order; this time it is accepted and
      // the payment starts.
      host_.billAnswers = {true};
      ASSERT_TRUE(finish(page->pay())->value);
      EXPECT_EQ(bodiesOf(kSave).size(), 2u) << c.bill;
    }
    ASSERT_EQ(starts_.size(), 1u) << c.bill;
    // The panel's checkout type and data reach the payment service unchanged.
    EXPECT_EQ(starts_[0].checkout, (CheckoutResult{0, "weixin://wxpay/x"}));
    EXPECT_EQ(starts_[0].methodKey, "3");
    EXPECT_EQ(starts_[0].methodName, "WeChat");
    EXPECT_EQ(starts_[0].amountCents, c.amountCents);
    // Pending: the order and its method stay for the next press.
    EXPECT_EQ(page->startedMethodKey(), "3");
    EXPECT_TRUE(page->createdTradeNo());
    // With an order still open the rows come from its bill, so the breakdown has to explain the
    // panel's total and not the page's own estimate.
    std::vector<BillRow> rows = checkoutBreakdown(*page).rows;
    // Fewer than two rows would make the range begin() + 1 to end() - 1 below invalid, so the test
    // stops here in that case.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.front(), (BillRow{"Subtotal", "¥15.00", BillRow::Tone::normal}));
    EXPECT_EQ(rows.back().label, "Fee");
    EXPECT_EQ(std::vector<BillRow>(rows.begin() + 1, rows.end() - 1), c.between) << c.bill;
  }
}

// An order already started with method 1 is paid again with method 3. The page first asks the
// panel for the order's state: an unpaid one needs the user's consent to switch, a paid one goes
// straight to its activation with no question and no second payment.
TEST_F(CheckoutStateE2E, AnotherMethodForAStartedOrderAsksFirstUnlessItWasPaidMeanwhile) {
  for (const bool paidMeanwhile : {false, true}) {
    panel_.Reset();
    host_.confirmations.clear();
    starts_.clear();
    activations_.clear();
    scriptTwoMethods();
    panel_.Script(kSave, R"([{"body": {"data": "S1"}}])");
    panel_.Script(kDetail, R"([{"body": {"data": {"trade_no": "S1", "total_amount": 1500}}}])");
    // This single entry answers both checkouts of the unpaid run.
    panel_.Script(kCheckout, R"([{"body": {"type": 1, "data": "https://pay.example/p"}}])");
    panel_.Script(kCheck,
                  paidMeanwhile ? R"([{"body": {"data": 3}}])" : R"([{"body": {"data": 0}}])");
    auto page = open();
    // No outcome is queued, so the first payment is pending and leaves the order started with
    // method 1.
    ASSERT_TRUE(finish(page->pay())->value);
    ASSERT_EQ(page->startedMethodKey(), "1");

    // The coupon is locked while a payment is started.
    page->setCouponText(QStringLiteral("NEW"));
    ASSERT_TRUE(finish(page->applyCoupon())->value);
    EXPECT_EQ(host_.errorToasts.back(), startedCouponLockText());

    page->selectMethod(QStringLiteral("3"));
    // The consent is queued in both runs, but the paid run must finish without asking for it.
    host_.confirmAnswers = {true};
    // For the unpaid run, a cancelled second payment is what makes the page drop the order; a
    // pending one would keep it.
    outcomes_ = {PayOutcome::cancelled};
    ASSERT_TRUE(finish(page->pay())->value);
    if (paidMeanwhile) {
      EXPECT_TRUE(host_.confirmations.empty());
      // Only the first press started a payment; the second found the order paid.
      EXPECT_EQ(starts_.size(), 1u);
      EXPECT_EQ(activations_, std::vector<QString>{"month_price/7/S1"});
    } else {
      ASSERT_EQ(host_.confirmations.size(), 1u);
      EXPECT_EQ(host_.confirmations[0].title, "Switch payment method");
      ASSERT_EQ(starts_.size(), 2u);
      EXPECT_EQ(starts_[1].methodKey, "3");
      EXPECT_EQ(bodiesOf(kCheckout)[1]["method"], 3);
      EXPECT_TRUE(activations_.empty());
    }
    // Either way the order is forgotten here, and only one was created.
    EXPECT_FALSE(page->createdTradeNo());
    EXPECT_FALSE(page->startedMethodKey());
    EXPECT_EQ(bodiesOf(kSave).size(), 1u);
    // The paid run starts no second payment, so its queued outcome is still here. Left in place,
    // it would be taken by the first press of a following run, which relies on the pending
    // default.
    outcomes_.clear();
  }
}

// The panel refuses to save while another order is unpaid. The page then fetches the orders,
// offers to cancel the unpaid one and saves again, but only with the user's consent and only if no
// payment was started for the old order.
TEST_F(CheckoutStateE2E, AnOrderRefusedForAnUnpaidOneOffersToCancelIt) {
  // The first save is refused and a second one creates N1, so the number of saves tells whether
  // the page tried again.
  const std::string refusal =
      R"([{"status": 400, "body": {"message": "You have an order PENDING"}}, {"body": {"data": "N1"}}])";
  // `answers` feeds the confirmation and `error` is the one toast expected; an empty `error` marks
  // the case where the old order is cancelled and the save repeated.
  const struct {
    const char* orders;
    std::vector<bool> answers;
    std::string error;
    size_t saves;
    size_t cancels;
  } cases[] = {
      // Nothing pending: the first refusal is shown.
      {"[]", {}, "You have an order PENDING", 1, 0},
      // Declined: the refusal again.
      {R"([{"trade_no": "U1", "status": 0, "plan": {"name": "Old"}}])",
       {false},
       "You have an order PENDING",
       1,
       0},
      {R"([{"trade_no": "U1", "status": 0, "plan": {"name": "Old"}}])", {true}, "", 2, 1},
      // A payment was started for it: never cancelled here.
      {R"([{"trade_no": "U1", "status": 0, "payment_id": 4}])",
       {true},
       "An unfinished order already has a payment started. To avoid paying twice, finish or "
       "cancel it in Orders first, then order again.",
       1,
       0},
  };
  for (const auto& c : cases) {
    panel_.Reset();
    host_.errorToasts.clear();
    host_.confirmations.clear();
    scriptTwoMethods();
    panel_.Script(kSave, refusal);
    panel_.Script("/api/v1/user/order/fetch",
                  "[{\"body\": {\"data\": " + std::string(c.orders) + "}}]");
    // The panel reports the old order as still unpaid, so the started payment in the last case is
    // recognised by its payment_id alone.
    panel_.Script(kCheck, R"([{"body": {"data": 0}}])");
    panel_.Script(kCancel, R"([{"body": {"data": true}}])");
    // The bill of a new order fails to load, so the successful case stops after N1 is created and
    // before a payment starts.
    panel_.Script(kDetail, R"([{"status": 500, "body": {"message": "busy"}}])");
    host_.confirmAnswers = {c.answers.begin(), c.answers.end()};
    auto page = open();
    ASSERT_TRUE(finish(page->pay())->value);
    EXPECT_EQ(bodiesOf(kSave).size(), c.saves) << c.orders;
    EXPECT_EQ(bodiesOf(kCancel).size(), c.cancels) << c.orders;
    if (c.error.empty()) {
      ASSERT_EQ(host_.confirmations.size(), 1u);
      EXPECT_EQ(host_.confirmations[0].message,
                "There is an unpaid order (Old) on your account. Cancel it and continue with "
                "this purchase?");
      // The new order stays for the next press when its bill cannot be loaded.
      EXPECT_EQ(page->createdTradeNo(), "N1");
      EXPECT_EQ(host_.errorToasts.back(),
                "The order was created, but its bill could not be loaded. Try again shortly, or "
                "continue paying from Orders.");
    } else {
      // Compares the whole list, so a second toast beside the expected one fails the test too.
      EXPECT_EQ(host_.errorToasts, std::vector<QString>{QString::fromStdString(c.error)})
          << c.orders;
      EXPECT_FALSE(page->createdTradeNo());
    }
    // The page must accept another press after each of these endings, refused or not.
    EXPECT_FALSE(page->submitting());
  }
}

// The order is created but its bill fails to load, so no payment is started and the coupon is not
// locked. Clearing the coupon then cancels the order on the panel, because it was saved with the
// old code.
TEST_F(CheckoutStateE2E, ClearingTheCouponWithdrawsACreatedUnpaidOrder) {
  scriptTwoMethods();
  panel_.Script(kSave, R"([{"body": {"data": "C1"}}])");
  panel_.Script(kDetail, R"([{"status": 500, "body": {"message": "busy"}}])");
  panel_.Script(kCancel, R"([{"body": {"data": true}}])");
  Coupon off;
  off.code = QStringLiteral("OFF");
  off.type = 1;
  off.amountOffCents = 100;
  auto page = open({{panel::PlanPeriod::monthPrice, 1500}, QStringLiteral("OFF"), off});
  // 1500 less the coupon's 100.
  EXPECT_EQ(page->estimate().due, 1400);
  {
    // The first method has no fee; the second takes 10% of what is due.
    const CheckoutBreakdown first = checkoutBreakdown(*page);
    // The label ends after the separator because this coupon has no name.
    EXPECT_EQ(first.rows,
              (std::vector<BillRow>{{"Subtotal", "¥15.00", BillRow::Tone::normal},
                                    {"Coupon OFF · ", "-¥1.00", BillRow::Tone::credit}}));
    EXPECT_EQ(first.struckSubtotal, "¥15.00");
    EXPECT_EQ(first.amountToPay, "¥14.00");
    EXPECT_EQ(first.payLabel, "Pay");
    page->selectMethod(QStringLiteral("3"));
    const CheckoutBreakdown withFee = checkoutBreakdown(*page);
    // The fee is taken after the coupon: 10% of 1400 is 140, so the total is 1540.
    EXPECT_EQ(withFee.rows.back(), (BillRow{"Fee", "+¥1.40", BillRow::Tone::normal}));
    EXPECT_EQ(withFee.amountToPay, "¥15.40");
    page->selectMethod(QStringLiteral("1"));
  }
  ASSERT_TRUE(finish(page->pay())->value);
  ASSERT_EQ(page->createdTradeNo(), "C1");
  // Creating the order may have refreshed the list already, so the check below compares with the
  // count at this point.
  const int refreshesBefore = refreshes_;

  // Blanks count as an empty code, so applying them removes the coupon.
  page->setCouponText(QStringLiteral("  "));
  ASSERT_TRUE(finish(page->applyCoupon())->value);
  EXPECT_FALSE(page->appliedCoupon());
  EXPECT_FALSE(page->createdTradeNo());
  // Exactly one cancel, and for the order that was created with the coupon.
  EXPECT_EQ(bodiesOf(kCancel), (std::vector<PlainJson>{PlainJson{{"trade_no", "C1"}}}));
  EXPECT_EQ(refreshes_, refreshesBefore + 1);
  EXPECT_EQ(page->estimate().due, 1500);
  EXPECT_FALSE(page->couponBusy());
}

// One panel method can become one entry per pay app. Method 2 gives a single Alipay entry; method
// 4, with a switch in paySplits_, gives two, of which the Alipay one is titled "A4" and the WeChat
// one takes its title from the method's name; method 5 names no app and keeps its bare id as key.
TEST_F(CheckoutStateE2E, MethodsAreSplitPerPayAppAndTheEntryChecksOutItsMethod) {
  // The json delimiter is needed because a method name below ends in a parenthesis followed by a
  // quote, which would close a plain raw string.
  panel_.Script(kMethods, R"json([{"body": {"data": [{"id": 2, "name": "易支付 - 支付宝/微信"},
      {"id": 4, "name": "Pay (Alipay, WeChat)"}, {"id": 5, "name": "USDT"}]}}])json");
  paySplits_ = {{4, panel::PaySwitch{true, "A4", {}, true, true}}};
  panel_.Script(kSave, R"([{"body": {"data": "M1"}}])");
  panel_.Script(kDetail, R"([{"body": {"data": {"trade_no": "M1", "total_amount": 1500}}}])");
  panel_.Script(kCheckout, R"([{"body": {"type": 1, "data": "https://gw.example/p"}}])");
  auto page = open();
  std::vector<QString> entries;
  for (const PaymentMethod& method : page->methods())
    entries.push_back(method.key() + u' ' + method.name);
  EXPECT_EQ(entries, (std::vector<QString>{"2:alipay 支付宝-易支付", "4:alipay A4",
                                           "4:wechat 微信支付-Pay", "5 USDT"}));
  // The first entry is preselected, by its full key with the app part.
  EXPECT_EQ(page->selectedMethodKey(), "2:alipay");
  ASSERT_TRUE(finish(page->pay())->value);
  // The panel gets the plain method id 2. The app part of the key stays on this side and reaches
  // the payment service as `app`.
  EXPECT_EQ(bodiesOf(kCheckout)[0]["method"], 2);
  ASSERT_EQ(starts_.size(), 1u);
  EXPECT_EQ(starts_[0].methodKey, "2:alipay");
  EXPECT_EQ(starts_[0].app, PayApp::alipay);
}

// The page is destroyed while its save request is on the way. The coroutine must still run to its
// end without touching the page, showing a toast, refreshing the orders or asking for the bill.
TEST_F(CheckoutStateE2E, AnswersAfterThePageClosedChangeNothing) {
  scriptTwoMethods();
  // The delay keeps the answer outstanding until the page has been destroyed.
  panel_.Script(kSave, R"([{"delay": 0.3, "body": {"data": "L1"}}])");
  auto page = open();
  // Starts the payment without waiting for it, unlike finish(), so the page can be dropped in the
  // middle.
  auto running = panel::testing::start<bool>(panel::testing::completion(page->pay()));
  page.reset();
  panel::testing::runUntil([&] { return running->finished; });
  EXPECT_TRUE(running->value);
  EXPECT_TRUE(host_.errorToasts.empty());
  EXPECT_EQ(refreshes_, 0);
  // The save was answered, but the flow stopped there and did not go on to the bill.
  EXPECT_TRUE(bodiesOf(kDetail).empty());
}

}  // namespace
}  // namespace nerovik::purchase
