/*
 * Turns the page's price estimate into display lines, a total and a button label. The lines run
 * from the subtotal through the deductions to the fee, and lines for zero amounts are left out.
 * Once an order is saved the estimate carries the panel's bill, and a balancing line closes the
 * gap between its parts and its total.
 */
#include "app/screens/purchase/checkout_texts.h"

#include "app/screens/purchase/checkout_state.h"
#include "app/screens/purchase/money.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

// The sign is passed separately and stands before the currency mark, so callers give a positive
// amount: "-" with 100 becomes "-¥1.00".
QString yuan(const char* sign, std::int64_t cents) {
  return QString::fromUtf8(sign) + QStringLiteral("¥") + formatMoney(cents, true);
}

}  // namespace

CheckoutBreakdown checkoutBreakdown(const CheckoutState& state) {
  const PriceEstimate estimate = state.estimate();
  CheckoutBreakdown breakdown;
  breakdown.rows.push_back({pickText(QStringLiteral("小计"), QStringLiteral("Subtotal")),
                            yuan("", estimate.price), BillRow::Tone::normal});
  if (estimate.discount > 0) {
    QString label = pickText(QStringLiteral("优惠"), QStringLiteral("Discount"));
    if (const auto& coupon = state.appliedCoupon()) {
      // Prefers the code the coupon itself carries, then the code that was applied, and is empty
      // if neither is known.
      const QString code =
          coupon->code.isEmpty() ? state.appliedCouponCode().value_or(QString()) : coupon->code;
      label = pickText(QStringLiteral("优惠码 "), QStringLiteral("Coupon ")) + code +
              QStringLiteral(" · ") + coupon->name;
    }
    breakdown.rows.push_back({label, yuan("-", estimate.discount), BillRow::Tone::credit});
  }
  if (estimate.surplus > 0)
    breakdown.rows.push_back(
        {pickText(QStringLiteral("当前套餐抵扣"), QStringLiteral("Current plan credit")),
         yuan("-", estimate.surplus), BillRow::Tone::credit});
  if (estimate.balanceUsed > 0)
    breakdown.rows.push_back(
        {pickText(QStringLiteral("余额抵扣"), QStringLiteral("Balance deduction")),
         yuan("-", estimate.balanceUsed), BillRow::Tone::credit});
  // A saved bill is the panel's: what it charges beyond the lines above, or takes off besides
  // them, is a line of its own, so that the lines always add up to the total.
  if (estimate.fromBill) {
    // With a price of 1500, a surplus of 1 and 1500 due, this is 1500 - 1499 = 1, shown as
    // "+¥0.01". A negative result is negated below because its sign comes from the text. The fee
    // is not part of `due` and stays out of the sum.
    const std::int64_t unexplained = estimate.due - (estimate.price - estimate.discount -
                                                     estimate.surplus - estimate.balanceUsed);
    if (unexplained > 0)
      breakdown.rows.push_back(
          {pickText(QStringLiteral("其他费用"), QStringLiteral("Other charges")),
           yuan("+", unexplained), BillRow::Tone::normal});
    else if (unexplained < 0)
      breakdown.rows.push_back(
          {pickText(QStringLiteral("其他优惠"), QStringLiteral("Other deductions")),
           yuan("-", -unexplained), BillRow::Tone::credit});
  }
  if (estimate.fee > 0)
    breakdown.rows.push_back({pickText(QStringLiteral("手续费"), QStringLiteral("Fee")),
                              yuan("+", estimate.fee), BillRow::Tone::normal});
  if (estimate.discount > 0 || estimate.surplus > 0 || estimate.balanceUsed > 0)
    breakdown.struckSubtotal = yuan("", estimate.price);
  breakdown.amountToPay = yuan("", estimate.amountToPay());
  // Decided by what is due without the fee, so a free order is activated and not paid.
  breakdown.payLabel = estimate.due > 0
                           ? pickText(QStringLiteral("去付款"), QStringLiteral("Pay"))
                           : pickText(QStringLiteral("确认开通"), QStringLiteral("Activate"));
  return breakdown;
}

}  // namespace nerovik::purchase
