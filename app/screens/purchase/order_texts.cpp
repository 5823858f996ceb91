/*
 * Turns an order's raw type, period and status into what the screens show, in the current UI
 * language. The title and the type label both go through orderTypeOf, so they agree on what counts
 * as a top-up. Values not known here don't fail: they end in an empty label, the text as sent or a
 * neutral badge.
 */
#include "app/screens/purchase/order_texts.h"

#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/purchase_records.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

OrderType orderTypeOf(const panel::Order& order) {
  // Tested before the number, so type 1 with the period "deposit" is a top-up and not a new
  // purchase.
  if (order.period == QLatin1String("deposit") || order.type == 9) return OrderType::deposit;
  switch (order.type) {
    case 1:
      return OrderType::newPurchase;
    case 2:
      return OrderType::renewal;
    case 3:
      return OrderType::upgrade;
    case 4:
      return OrderType::resetTraffic;
    default:
      return OrderType::unknown;
  }
}

QString orderTypeLabel(const panel::Order& order) {
  switch (orderTypeOf(order)) {
    case OrderType::newPurchase:
      return pickText(QStringLiteral("新购"), QStringLiteral("New"));
    case OrderType::renewal:
      return pickText(QStringLiteral("续费"), QStringLiteral("Renewal"));
    case OrderType::upgrade:
      return pickText(QStringLiteral("变更套餐"), QStringLiteral("Plan change"));
    case OrderType::resetTraffic:
      return pickText(QStringLiteral("流量重置"), QStringLiteral("Traffic reset"));
    case OrderType::deposit:
      return pickText(QStringLiteral("充值"), QStringLiteral("Top-up"));
    case OrderType::unknown:
      return {};
  }
  // Reached just by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new type lacks a label.
  return {};
}

QString orderTitle(const panel::Order& order, const std::optional<QString>& fallback) {
  if (!order.planName.isEmpty()) return order.planName;
  // Stands before the fallback, so a nameless top-up keeps its own title even when the caller
  // passes "Plan".
  if (orderTypeOf(order) == OrderType::deposit)
    return pickText(QStringLiteral("余额充值"), QStringLiteral("Balance top-up"));
  // A fallback counts once it is given, even when empty. Without one, plan id 7 gives "Plan #7".
  if (fallback) return *fallback;
  return pickText(QStringLiteral("套餐 #"), QStringLiteral("Plan #")) +
         QString::number(order.planId);
}

QString orderPeriodLabel(const panel::Order& order) {
  // Current keys are matched first, such as "month_price", which reads "Monthly" in English.
  if (auto period = periodForKey(order.period)) return periodLabel(*period);
  if (order.period == QLatin1String("deposit"))
    return pickText(QStringLiteral("充值"), QStringLiteral("Top-up"));
  // The old names the panel still sends for some orders.
  for (const char* legacy : {"monthly", "quarterly", "yearly", "onetime"}) {
    // couponPeriodKey turns the old name into a current key. The result is dereferenced unchecked,
    // so a name may join this list only if that mapping yields a key periodForKey knows.
    if (order.period == QLatin1String(legacy))
      return periodLabel(*periodForKey(couponPeriodKey(order.period)));
  }
  return order.period;
}

// The dark flag changes the colour of processing and discounted alone; the other badges look the
// same in both themes.
StatusBadge orderStatusText(panel::OrderStatus status, bool dark) {
  using panel::OrderStatus;
  switch (status) {
    case OrderStatus::pending:
      return {pickText(QStringLiteral("待支付"), QStringLiteral("Pending payment")),
              QStringLiteral("#F59E0B")};
    case OrderStatus::processing:
      return {pickText(QStringLiteral("开通中"), QStringLiteral("Processing")),
              dark ? QStringLiteral("#60A5FA") : QStringLiteral("#2563EB")};
    case OrderStatus::cancelled:
      return {pickText(QStringLiteral("已取消"), QStringLiteral("Cancelled")),
              QStringLiteral("secondary")};
    case OrderStatus::completed:
      return {pickText(QStringLiteral("已完成"), QStringLiteral("Completed")),
              QStringLiteral("#16B364")};
    case OrderStatus::discounted:
      return {pickText(QStringLiteral("已折抵"), QStringLiteral("Credited")),
              dark ? QStringLiteral("#A78BFA") : QStringLiteral("#7C3AED")};
    case OrderStatus::unknown:
      // Leaves the switch for the neutral badge below, which also catches values outside the enum.
      break;
  }
  return {pickText(QStringLiteral("状态暂不可用"), QStringLiteral("Unavailable")),
          QStringLiteral("secondary")};
}

}  // namespace nerovik::purchase
