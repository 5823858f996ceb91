/*
 * Works out in whole cents what an order costs, first by local calculation and later from the
 * order the panel saved. In the local estimate the coupon lowers the price, the account balance is
 * taken from what is left, and the payment fee is charged on the rest. The saved order supplies
 * the same fields directly, so the two results can be compared, and it can also be laid out as
 * signed display rows. The functions share no state; each result depends on the arguments and, for
 * row labels, on the interface language.
 */
#include "app/screens/purchase/price_estimate.h"

#include <algorithm>
#include <cstdlib>

#include "app/screens/purchase/money.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

std::int64_t discountedPrice(const std::optional<Coupon>& coupon, std::int64_t priceCents) {
  if (!coupon) return priceCents;
  std::int64_t after = priceCents;
  if (coupon->type == 1) {
    after = priceCents - coupon->amountOffCents;
  } else if (coupon->type == 2) {
    // With 15000 cents and 12.5 percent off this is 15000 * 87.5 / 100 = 13125.
    after = roundHalfAway(static_cast<double>(priceCents) * (100.0 - coupon->percentOff) / 100.0);
  } else {
    return priceCents;
  }
  // An amount larger than the price ends at 0, and a negative amount or percentage cannot raise
  // the price. The inner max keeps the upper bound at 0 or more for a negative price, because
  // std::clamp is undefined when its bounds cross.
  return std::clamp<std::int64_t>(after, 0, std::max<std::int64_t>(priceCents, 0));
}

std::int64_t methodFee(const std::optional<PaymentMethod>& method, std::int64_t amountCents) {
  if (!method || amountCents <= 0) return 0;
  // Both parts are added before rounding: 1500 cents at 2 percent plus 30 fixed gives 30 + 30 =
  // 60.
  return roundHalfAway(static_cast<double>(amountCents) * method->handlingFeePercent / 100.0 +
                       static_cast<double>(method->handlingFeeFixedCents));
}

PriceEstimate PriceEstimate::estimate(const std::optional<Coupon>& coupon,
                                      const std::optional<PaymentMethod>& method,
                                      std::int64_t balanceCents, std::int64_t priceCents) {
  PriceEstimate estimate;
  const std::int64_t discounted = discountedPrice(coupon, priceCents);
  estimate.price = priceCents;
  estimate.discount = priceCents - discounted;
  // The balance pays at most the discounted price, and a negative balance counts as 0. A price of
  // 1500 with 500 off and a balance of 300 gives discounted 1000, balanceUsed 300 and due 700.
  estimate.balanceUsed = balanceCents <= 0 ? 0 : std::min(balanceCents, discounted);
  const std::int64_t rest = discounted - estimate.balanceUsed;
  estimate.due = std::max<std::int64_t>(rest, 0);
  // The fee is based on what remains after the balance, so an order the balance covers in full has
  // no fee, not even the fixed part.
  estimate.fee = methodFee(method, rest);
  return estimate;
}

PriceEstimate PriceEstimate::fromOrder(const panel::Order& order,
                                       const std::optional<PaymentMethod>& method,
                                       std::int64_t priceCents) {
  PriceEstimate estimate;
  estimate.price = priceCents;
  estimate.due = order.totalCents;
  estimate.discount = order.discountCents;
  estimate.surplus = order.surplusCents;
  estimate.balanceUsed = order.balanceCents;
  // The fee comes from the chosen method, not from the order's own handlingCents.
  estimate.fee = methodFee(method, order.totalCents);
  estimate.fromBill = true;
  return estimate;
}

bool billDiffers(const PriceEstimate& estimate, const panel::Order& bill) {
  const auto apart = [](std::int64_t a, std::int64_t b) { return std::llabs(a - b) >= 1; };
  // estimate() never fills in surplus, so a plan credit on the bill counts as a difference by
  // itself.
  return bill.surplusCents > 0 || apart(bill.totalCents, estimate.due) ||
         apart(bill.balanceCents, estimate.balanceUsed) ||
         apart(bill.discountCents, estimate.discount);
}

OrderBill orderBill(const panel::Order& order, const QString& firstLabel, const QString& totalLabel,
                    std::optional<std::int64_t> fee) {
  const auto money = [](const char* sign, std::int64_t cents) {
    return QString::fromUtf8(sign) + QStringLiteral("¥") + formatMoney(cents, true);
  };
  OrderBill bill;
  // Adds the deductions back to recover the starting price, so that the rows sum to the total.
  // With total 0, surplus 2000 and refund 500 this row shows 1500, and 1500 - 2000 + 500 is 0
  // again.
  bill.rows.push_back({firstLabel,
                       money("", order.totalCents + order.discountCents + order.surplusCents +
                                     order.balanceCents - order.refundCents),
                       BillRow::Tone::normal});
  if (order.discountCents > 0)
    bill.rows.push_back(
        {shell::pickText(QStringLiteral("优惠码折扣"), QStringLiteral("Coupon discount")),
         money("-", order.discountCents), BillRow::Tone::credit});
  if (order.surplusCents > 0)
    bill.rows.push_back(
        {shell::pickText(QStringLiteral("当前套餐抵扣"), QStringLiteral("Current plan credit")),
         money("-", order.surplusCents), BillRow::Tone::credit});
  if (order.refundCents > 0)
    bill.rows.push_back({shell::pickText(QStringLiteral("超出部分退回余额"),
                                         QStringLiteral("Excess credit back to balance")),
                         money("", order.refundCents), BillRow::Tone::muted});
  if (order.balanceCents > 0)
    bill.rows.push_back(
        {shell::pickText(QStringLiteral("余额抵扣"), QStringLiteral("Balance deduction")),
         money("-", order.balanceCents), BillRow::Tone::credit});
  const std::int64_t shownFee = fee ? *fee : order.handlingCents;
  if (shownFee > 0)
    bill.rows.push_back({shell::pickText(QStringLiteral("手续费"), QStringLiteral("Fee")),
                         money("+", shownFee), BillRow::Tone::normal});
  bill.total = {totalLabel, money("", order.totalCents + shownFee), BillRow::Tone::normal};
  return bill;
}

std::int64_t amountDue(const panel::Order& order) {
  return order.totalCents + order.handlingCents;
}

}  // namespace nerovik::purchase
