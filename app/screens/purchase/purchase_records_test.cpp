/*
 * Checks how the purchase readers and the texts built on them treat irregular panel JSON, with no
 * network involved. Most tests run a table of JSON texts against expected results and print the
 * JSON of a failing row. Tests that compare wording set the UI language first, because the
 * expected text depends on it. The last test sends records through toJson and fromJson and expects
 * equal ones back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/screens/purchase/loose_list.h"
#include "app/screens/purchase/order_texts.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/purchase_records.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

// parse throws on malformed text, so a typo in a test's JSON fails the test instead of passing as
// an odd answer.
panel::Json parseJson(const char* text) {
  return panel::Json::parse(text);
}

// Turns the items into text so that numbers and strings compare in one list: [1, "a"] gives "1"
// and "a". The parsed value needs a name because jsonLooseList takes a pointer.
QStringList looseTexts(const char* json) {
  const panel::Json value = parseJson(json);
  QStringList texts;
  for (const panel::Json& item : jsonLooseList(&value))
    texts.append(panel::jsonText(&item));
  return texts;
}

TEST(PurchaseRecords, LooseListsTakeEveryFormThePanelSends) {
  // Quotes inside the raw literals belong to the JSON. The row 7 is a number, while "[\"monthly\",
  // \"yearly\"]" is a string whose text is itself JSON and has to be decoded a second time.
  // Objects count by their values, without the keys, and comma lists lose blanks and empty parts.
  const struct {
    const char* json;
    QStringList expected;
  } cases[] = {
      {"null", {}},
      {R"("")", {}},
      {R"("null")", {}},
      {R"([1, "a"])", {"1", "a"}},
      {R"({"x": 3, "y": "b"})", {"3", "b"}},
      {R"("[\"monthly\", \"yearly\"]")", {"monthly", "yearly"}},
      {R"("[monthly, yearly")", {"monthly", "yearly"}},  // not JSON: brackets dropped
      {R"(" 1, 2 ,, word ")", {"1", "2", "word"}},
      {"7", {"7"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looseTexts(c.json), c.expected) << c.json;
  // A null pointer is the case of an absent member, apart from the JSON null in the table.
  EXPECT_TRUE(jsonLooseList(nullptr).empty());
}

TEST(PurchaseRecords, CouponLimitsAndValues) {
  // The periods come as an array inside a string, the plan ids as comma text. Of "1, 2, word, 0"
  // only 1 and 2 remain: "word" is no number and 0 is not above zero.
  const Coupon fixed = Coupon::fromJson(parseJson(
      R"({"code": "A", "name": "Spring", "type": 1, "value": 550,
          "limit_period": "[\"monthly\", \"yearly\"]", "limit_plan_ids": "1, 2, word, 0"})"));
  EXPECT_EQ(fixed.amountOffCents, 550);
  EXPECT_EQ(fixed.limitPeriods, QStringList({"month_price", "year_price"}));
  EXPECT_EQ(fixed.limitPlanIds, (std::vector<std::int64_t>{1, 2}));

  // Type and value are both sent as text here. "weekly" is not among the old names, so it stays as
  // it is once trimmed, and the empty "b" disappears.
  const Coupon percent = Coupon::fromJson(
      parseJson(R"({"type": "2", "value": "12.5", "limit_period": {"a": " weekly ", "b": ""}})"));
  EXPECT_DOUBLE_EQ(percent.percentOff, 12.5);
  EXPECT_EQ(percent.limitPeriods, QStringList({"weekly"}));
  EXPECT_TRUE(percent.limitPlanIds.empty());
  EXPECT_DOUBLE_EQ(Coupon::fromJson(parseJson(R"({"type": 2, "value": "x"})")).percentOff, 0);
}

TEST(PurchaseRecords, CouponMismatchNamesThePeriodsItFits) {
  // The coupon has no type or value, as only its limits matter to the message.
  const Coupon limited = Coupon::fromJson(
      parseJson(R"({"limit_plan_ids": [3, 5], "limit_period": "monthly,yearly,weekly"})"));
  shell::setUiLanguage(QStringLiteral("zh"));
  // Plan 4 and the quarterly period are both outside the limits; the plan is reported first.
  EXPECT_EQ(couponMismatchMessage(limited, 4, panel::PlanPeriod::quarterPrice),
            QStringLiteral("该优惠码不适用于此套餐"));
  // Plan 3 fits, so the period is named along with those allowed. "weekly" has no label and
  // appears as its raw key.
  EXPECT_EQ(couponMismatchMessage(limited, 3, panel::PlanPeriod::quarterPrice),
            QStringLiteral("该优惠码不适用于「季付」，可用周期：月付、年付、weekly"));
  EXPECT_EQ(couponMismatchMessage(limited, 5, panel::PlanPeriod::yearPrice), std::nullopt);
  shell::setUiLanguage(QStringLiteral("en"));
  EXPECT_EQ(couponMismatchMessage(limited, 3, panel::PlanPeriod::quarterPrice),
            QStringLiteral("This coupon can't be used for Quarterly. Valid for: "
                           "Monthly、Yearly、weekly"));
}

TEST(PurchaseRecords, PaymentMethodsAndCheckoutAnswers) {
  const PaymentMethod method = PaymentMethod::fromJson(parseJson(
      R"({"id": "7", "name": "支付宝", "payment": "EPay", "handling_fee_fixed": 50,
          "handling_fee_percent": "3"})"));
  EXPECT_EQ(method.id, 7);
  EXPECT_EQ(method.handlingFeeFixedCents, 50);
  EXPECT_DOUBLE_EQ(method.handlingFeePercent, 3);
  EXPECT_EQ(method.key(), "7");
  PaymentMethod alipay = method;
  alipay.app = PayApp::alipay;
  EXPECT_EQ(alipay.key(), "7:alipay");

  // Types 0 and 1 outlast a missing payload, while 2 falls to -1 whether "data" is true or absent.
  // With a payload, -1 comes only from a type that is missing or no number, and the data is kept.
  const struct {
    const char* body;
    CheckoutResult expected;
  } cases[] = {
      {R"({"type": -1, "data": true})", {-1, ""}},
      {R"({"type": 0, "data": true})", {0, ""}},
      {R"({"type": 2, "data": true})", {-1, ""}},
      {R"({"type": 2})", {-1, ""}},
      {R"({"data": "x"})", {-1, "x"}},
      {R"({"type": "1", "data": "https://pay.example/x"})", {1, "https://pay.example/x"}},
      {R"({"type": "one", "data": "q"})", {-1, "q"}},
      {R"({"type": 7, "data": "q"})", {7, "q"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckoutResult::fromBody(parseJson(c.body)), c.expected) << c.body;
}

TEST(PurchaseRecords, OrderTexts) {
  shell::setUiLanguage(QStringLiteral("en"));
  // The last row covers the fallbacks: a "plan" that is no object gives "Plan #0", an unknown
  // period shows as sent, type 5 has no label, and a missing status reads like the unknown 7.
  const struct {
    const char* json;
    QString title;
    QString period;
    QString type;
    QString status;
  } cases[] = {
      {R"({"period": "deposit", "type": 1, "status": 0})", "Balance top-up", "Top-up", "Top-up",
       "Pending payment"},
      {R"({"plan_id": 12, "type": 1, "period": "monthly", "status": "3"})", "Plan #12", "Monthly",
       "New", "Completed"},
      {R"({"plan": {"name": "Pro"}, "type": 9, "period": "year_price", "status": 7})", "Pro",
       "Yearly", "Top-up", "Unavailable"},
      {R"({"plan": "x", "type": 5, "period": "weekly"})", "Plan #0", "weekly", "", "Unavailable"},
  };
  for (const auto& c : cases) {
    const panel::Order order = panel::Order::fromJson(parseJson(c.json));
    EXPECT_EQ(orderTitle(order), c.title) << c.json;
    EXPECT_EQ(orderPeriodLabel(order), c.period) << c.json;
    EXPECT_EQ(orderTypeLabel(order), c.type) << c.json;
    EXPECT_EQ(orderStatusText(order.status, false).text, c.status) << c.json;
  }
  // The second argument is the title for an order that carries no plan name or id.
  EXPECT_EQ(orderTitle(panel::Order{}, QStringLiteral("Plan")), "Plan");
  shell::setUiLanguage(QStringLiteral("zh"));
  EXPECT_EQ(orderTitle(panel::Order::fromJson(parseJson(R"({"plan_id": 12})"))), "套餐 #12");
}

TEST(PurchaseRecords, CacheFormsReadBackEqual) {
  const panel::Order order = panel::Order::fromJson(parseJson(
      R"({"trade_no": "T1", "plan_id": 2, "plan": {"name": "Pro"}, "period": "month_price",
          "total_amount": 1990, "handling_amount": 60, "status": 0, "type": 1,
          "created_at": 1700000000, "payment_id": 3})"));
  const panel::Json cached = order.toJson();
  EXPECT_EQ(cached["created_at"], 1700000000000LL);  // written in milliseconds
  // The panel sent 1700000000 in seconds, the cached form is 1000 times larger. Reading has to
  // tell the two apart, or a second multiplication would make the orders differ.
  EXPECT_EQ(panel::Order::fromJson(cached), order);

  const panel::Plan plan = panel::Plan::fromJson(
      parseJson(R"({"id": 1, "name": "Pro", "month_price": 1990, "renew": 0, "show": 1})"));
  EXPECT_EQ(plan.toJson()["month_price"], 1990);
  EXPECT_EQ(plan.toJson()["capacity_limit"], nullptr);
  EXPECT_EQ(panel::Plan::fromJson(plan.toJson()), plan);
}

}  // namespace
}  // namespace nerovik::purchase
