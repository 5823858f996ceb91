/*
 * Runs the purchase screens' money rules as one table, where each case calls the real functions
 * and compares the result as text. Small builders fill only the fields a case needs, with amounts
 * in whole cents and percentages as doubles. estimateText and billText flatten a result into one
 * line, so a single comparison covers amounts, labels and row order. The labels depend on the
 * interface language, which has to be set before the cases run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/price_estimate.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

// The type decides which amount counts: 1 takes amountOffCents, 2 takes percentOff. The cases for
// types 0 and 3 fill both amounts, to show that neither is applied.
Coupon couponOf(std::int64_t type, std::int64_t amountOffCents, double percentOff) {
  Coupon coupon;
  coupon.type = type;
  coupon.amountOffCents = amountOffCents;
  coupon.percentOff = percentOff;
  return coupon;
}

// Percentage and fixed part are added and rounded once: 3 % of 1000 cents plus 50 is 80, and 1.5 %
// of 99 is 1.485, which gives 1 cent.
PaymentMethod feeMethod(double percent, std::int64_t fixedCents) {
  PaymentMethod method;
  method.handlingFeePercent = percent;
  method.handlingFeeFixedCents = fixedCents;
  return method;
}

// All arguments are cents of the same type, so a swapped pair compiles unnoticed. The total is
// what remains after deductions and excludes handling. The bill's first row works back from it:
// total 0 plus surplus 3000 minus refund 500 gives ¥25.00.
panel::Order billOf(std::int64_t total, std::int64_t balance, std::int64_t discount,
                    std::int64_t surplus, std::int64_t refund = 0, std::int64_t handling = 0) {
  panel::Order order;
  order.totalCents = total;
  order.balanceCents = balance;
  order.discountCents = discount;
  order.surplusCents = surplus;
  order.refundCents = refund;
  order.handlingCents = handling;
  return order;
}

// Two decimals are forced so that a difference of one cent is visible in every field.
QString estimateText(const PriceEstimate& e) {
  return QStringLiteral("discount %1 balance %2 due %3 fee %4")
      .arg(formatMoney(e.discount, true), formatMoney(e.balanceUsed, true),
           formatMoney(e.due, true), formatMoney(e.fee, true));
}

// The total is kept apart from the rows in OrderBill and is appended last, as "Due" or "Paid".
QString billText(const OrderBill& bill) {
  QStringList parts;
  for (const BillRow& row : bill.rows)
    parts.append(row.label + u' ' + row.amount);
  parts.append(bill.total.label + u' ' + bill.total.amount);
  return parts.join(QStringLiteral(" | "));
}

// Sets just the two periods that the yearly hint compares. A yearly price of 15000 is 1250 cents a
// month and shows as 12.5; 14400 is 1200 and shows as 12, without decimals.
panel::Plan pricedPlan(std::int64_t monthly, std::int64_t yearly) {
  panel::Plan plan;
  plan.prices = {{panel::PlanPeriod::monthPrice, monthly}, {panel::PlanPeriod::yearPrice, yearly}};
  return plan;
}

// Every money rule of the purchase screens, worked in cents and shown as the texts the user
// sees. A rule that slipped to real-number yuan shows up here as a cent off.
TEST(MoneyRules, InCents) {
  shell::setUiLanguage(QStringLiteral("en"));
  // Lambdas below capture this by reference, which holds because they run before the function
  // returns.
  const PaymentMethod fee3Plus50 = feeMethod(3, 50);
  // The computation is stored as a function, so it runs in the loop at the end and its failure is
  // reported under the rule's name.
  struct Case {
    const char* rule;
    std::function<QString()> compute;
    QString expected;
  };
  // In the 12.5 % case the discount on 1990 cents is 248.75, which rounds to 249 and leaves 1741
  // due.
  const std::vector<Case> cases = {
      {"type 1 coupon 5.00 off 20.00",
       [] { return estimateText(PriceEstimate::estimate(couponOf(1, 500, 0), {}, 0, 2000)); },
       "discount 5.00 balance 0.00 due 15.00 fee 0.00"},
      {"type 2 coupon 12.5 % off 19.90 rounds the cent half away from zero",
       [] { return estimateText(PriceEstimate::estimate(couponOf(2, 0, 12.5), {}, 0, 1990)); },
       "discount 2.49 balance 0.00 due 17.41 fee 0.00"},
      {"type 0 coupon takes nothing",
       [] { return estimateText(PriceEstimate::estimate(couponOf(0, 500, 50), {}, 0, 2000)); },
       "discount 0.00 balance 0.00 due 20.00 fee 0.00"},
      {"type 3 coupon takes nothing",
       [] { return estimateText(PriceEstimate::estimate(couponOf(3, 500, 50), {}, 0, 2000)); },
       "discount 0.00 balance 0.00 due 20.00 fee 0.00"},
      {"coupon above the price: due and fee 0",
       [&] {
         // The coupon of 5000 is cut to the price of 2000. With nothing due, the fixed 50 cents of
         // the fee are dropped along with the percentage.
         return estimateText(PriceEstimate::estimate(couponOf(1, 5000, 0), fee3Plus50, 0, 2000));
       },
       "discount 20.00 balance 0.00 due 0.00 fee 0.00"},
      {"percentage above 100 gives 0",
       [] { return formatMoney(discountedPrice(couponOf(2, 0, 130), 2000), true); }, "0.00"},
      {"negative percentage leaves the price",
       [] { return formatMoney(discountedPrice(couponOf(2, 0, -20), 2000), true); }, "20.00"},
      {"balance 0 deducts nothing",
       [] { return estimateText(PriceEstimate::estimate({}, {}, 0, 2000)); },
       "discount 0.00 balance 0.00 due 20.00 fee 0.00"},
      {"negative balance deducts nothing",
       [] { return estimateText(PriceEstimate::estimate({}, {}, -300, 2000)); },
       "discount 0.00 balance 0.00 due 20.00 fee 0.00"},
      {"balance above the price deducts the discounted price",
       [] { return estimateText(PriceEstimate::estimate(couponOf(1, 500, 0), {}, 9999, 2000)); },
       "discount 5.00 balance 15.00 due 0.00 fee 0.00"},
      {"part of the balance, fee on the rest",
       [&] { return estimateText(PriceEstimate::estimate({}, fee3Plus50, 1000, 2000)); },
       "discount 0.00 balance 10.00 due 10.00 fee 0.80"},
      {"fee 3 % + 0.50 on 10.00", [&] { return formatMoney(methodFee(fee3Plus50, 1000), true); },
       "0.80"},
      {"fee on 0 is 0", [&] { return formatMoney(methodFee(fee3Plus50, 0), true); }, "0.00"},
      {"fee rounds once: 1.5 % of 0.99 + 0",
       [] { return formatMoney(methodFee(feeMethod(1.5, 0), 99), true); }, "0.01"},
      {"bill one cent off the due differs",
       [] {
         const PriceEstimate e = PriceEstimate::estimate({}, {}, 0, 1000);
         return QString::number(billDiffers(e, billOf(1001, 0, 0, 0)));
       },
       "1"},
      {"bill equal to the estimate does not differ",
       [] {
         // The coupon leaves 900 of 1000, the balance covers 300 and 600 is due, so total, balance
         // and discount all match the bill.
         const PriceEstimate e = PriceEstimate::estimate(couponOf(1, 100, 0), {}, 300, 1000);
         return QString::number(billDiffers(e, billOf(600, 300, 100, 0)));
       },
       "0"},
      {"10.01 against 10.00, which doubles compare below 0.01",
       [] {
         // As doubles, 10.01 minus 10.00 comes out slightly under 0.01, so a tolerance of one cent
         // would miss it. The three calls move total, balance and discount by one cent each, so
         // every field is compared by itself.
         const PriceEstimate e = PriceEstimate::estimate({}, {}, 0, 1000);
         return QString::number(billDiffers(e, billOf(1001, 0, 0, 0)) &&
                                billDiffers(e, billOf(1000, 1, 0, 0)) &&
                                billDiffers(e, billOf(1000, 0, 1, 0)));
       },
       "1"},
      {"a plan credit always asks",
       [] {
         // The due amount matches exactly; a surplus of a single cent is enough to count as
         // different.
         const PriceEstimate e = PriceEstimate::estimate({}, {}, 0, 1000);
         return QString::number(billDiffers(e, billOf(1000, 0, 0, 1)));
       },
       "1"},
      {"bill: total 0, surplus 30, refund 5",
       [] { return billText(orderBill(billOf(0, 0, 0, 3000, 500), "Subtotal", "Due")); },
       "Subtotal ¥25.00 | Current plan credit -¥30.00 | Excess credit back to balance ¥5.00 | "
       "Due ¥0.00"},
      {"bill: fee given replaces handling",
       [] { return billText(orderBill(billOf(1000, 200, 0, 0, 0, 60), "Subtotal", "Due", 80)); },
       "Subtotal ¥12.00 | Balance deduction -¥2.00 | Fee +¥0.80 | Due ¥10.80"},
      {"bill: a given fee of 0 hides handling",
       [] {
         // A fee of 0 is not the same as no fee argument: it overrides the order's handling of 60,
         // so the fee row disappears and the total stays at 1000 instead of 1060.
         return billText(orderBill(billOf(1000, 0, 0, 0, 0, 60), "Original price", "Paid", 0));
       },
       "Original price ¥10.00 | Paid ¥10.00"},
      {"order row 1990 + 60 cents",
       [] {
         // Handling is added to the total here: 1990 plus 60 is 2050 cents.
         return QStringLiteral("¥") + formatMoney(amountDue(billOf(1990, 0, 0, 0, 0, 60)), true);
       },
       "¥20.50"},
      {"order row 2000 alone",
       [] { return QStringLiteral("¥") + formatMoney(amountDue(billOf(2000, 0, 0, 0)), true); },
       "¥20.00"},
      {"whole amount without forced decimals", [] { return formatMoney(1500); }, "15"},
      {"negative amount", [] { return formatMoney(-3050, true); }, "-30.50"},
      {"monthly 15, yearly 150", [] { return *yearlyFromText(pricedPlan(1500, 15000)); },
       "Yearly from ¥12.5/mo"},
      {"monthly 15, yearly 144", [] { return *yearlyFromText(pricedPlan(1500, 14400)); },
       "Yearly from ¥12/mo"},
      {"per month of 100 for a year", [] { return formatPerMonth(10000, 12); }, "8.3"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.compute(), c.expected) << c.rule;
}

}  // namespace
}  // namespace nerovik::purchase
