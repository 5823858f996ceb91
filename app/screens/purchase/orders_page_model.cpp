/*
 * Turns the orders a Source supplies into the maps and lists a view shows, and passes the user's
 * actions on an order back to that Source. The model stores no order list: rows() and find() ask
 * the Source afresh each time, so an action works on the order as it is now. What outlasts a list
 * change is the card kept per trade number in cards_, which carries the cancelling flag from an
 * action to the next rows() call. The view rereads its rows after changed(), which cancel() and
 * refresh() emit.
 */
#include "app/screens/purchase/orders_page_model.h"

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/order_texts.h"
#include "app/screens/purchase/price_estimate.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

// An absent and an invalid time both give an empty string, which detailLine() relies on to leave
// the time out.
QString formatDateTime(const std::optional<QDateTime>& time, bool withTime) {
  if (!time || !time->isValid()) return {};
  return time->toString(withTime ? QStringLiteral("yyyy-MM-dd HH:mm")
                                 : QStringLiteral("yyyy-MM-dd"));
}

namespace {

QString titleLine(const panel::Order& order) {
  return orderTitle(order) + QStringLiteral(" · ") + orderPeriodLabel(order);
}

// Only parts with text are joined, so no separator stands alone: without a type label, an order
// created at 14:07 on 5 March 2026 gives just "2026-03-05 14:07".
QString detailLine(const panel::Order& order) {
  QStringList parts;
  if (const QString type = orderTypeLabel(order); !type.isEmpty()) parts << type;
  if (const QString created = formatDateTime(order.createdAt, true); !created.isEmpty())
    parts << created;
  return parts.join(QStringLiteral(" · "));
}

QVariantMap billRowView(const BillRow& row) {
  // Indexed by the number of the row's tone, so the names must stay in the order of that enum, and
  // a new tone needs a name here or the lookup runs past the end.
  static const char* kTones[] = {"normal", "credit", "muted"};
  return {{"label", row.label},
          {"amount", row.amount},
          {"tone", QString::fromLatin1(kTones[static_cast<int>(row.tone)])}};
}

}  // namespace

QVariantMap orderDetailsView(const panel::Order& order, bool dark) {
  // Decides more than the returned flag: a pending order has its total labelled as due instead of
  // paid, and its payment time is left out.
  const bool pending = order.status == panel::OrderStatus::pending;
  const StatusBadge badge = orderStatusText(order.status, dark);
  QVariantList facts;
  const auto fact = [&facts](const QString& label, const QString& value) {
    facts.append(QVariantMap{{"label", label}, {"value", value}});
  };
  fact(pickText(QStringLiteral("套餐"), QStringLiteral("Plan")),
       orderTitle(order, pickText(QStringLiteral("套餐"), QStringLiteral("Plan"))));
  QString period = orderPeriodLabel(order);
  // The type has no line of its own; it follows the period, and the separator is added only when
  // there is a type.
  if (const QString type = orderTypeLabel(order); !type.isEmpty())
    period += QStringLiteral(" · ") + type;
  fact(pickText(QStringLiteral("周期"), QStringLiteral("Period")), period);
  fact(pickText(QStringLiteral("订单号"), QStringLiteral("Order number")), order.tradeNo);
  if (order.createdAt)
    fact(pickText(QStringLiteral("创建时间"), QStringLiteral("Created")),
         formatDateTime(order.createdAt, true));
  if (order.paidAt && !pending)
    fact(pickText(QStringLiteral("支付时间"), QStringLiteral("Paid at")),
         formatDateTime(order.paidAt, true));
  fact(pickText(QStringLiteral("状态"), QStringLiteral("Status")), badge.text);
  const OrderBill bill =
      orderBill(order, pickText(QStringLiteral("原价"), QStringLiteral("Original price")),
                pending ? pickText(QStringLiteral("应付"), QStringLiteral("Due"))
                        : pickText(QStringLiteral("实付"), QStringLiteral("Paid")));
  QVariantList billRows;
  for (const BillRow& row : bill.rows)
    billRows.append(billRowView(row));
  return {{"title", pickText(QStringLiteral("订单详情"), QStringLiteral("Order details"))},
          {"status", badge.text},
          {"statusColour", badge.colour},
          {"facts", facts},
          {"bill", billRows},
          {"total", billRowView(bill.total)},
          {"pending", pending},
          {"cancel", pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order"))},
          {"pay", pickText(QStringLiteral("继续支付"), QStringLiteral("Continue to pay"))},
          {"close", pickText(QStringLiteral("关闭"), QStringLiteral("Close"))}};
}

OrdersPageModel::OrdersPageModel(Source source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {}

// The reference points into the map, so filling an empty slot also stores the new card. The order
// is replaced on each call while the card object stays the same, so whoever holds the card sees
// the latest order and the busy flag survives. cards_ is mutable because the const rows() creates
// cards too.
std::shared_ptr<OrderCard> OrdersPageModel::cardFor(const panel::Order& order) const {
  std::shared_ptr<OrderCard>& card = cards_[order.tradeNo];
  if (!card) card = std::make_shared<OrderCard>();
  card->order = order;
  return card;
}

QVariantList OrdersPageModel::rows() const {
  QVariantList rows;
  const bool dark = source_.dark();
  // value_or() returns the vector by value and the loop keeps that copy alive, so the references
  // to its orders stay valid until the loop ends. Without a list there are no rows.
  for (const panel::Order& order : source_.orders().value_or(std::vector<panel::Order>{})) {
    const StatusBadge badge = orderStatusText(order.status, dark);
    // Cancelling comes from the card, not from the order, because a freshly loaded order knows
    // nothing of a cancel under way.
    rows.append(QVariantMap{{"tradeNo", order.tradeNo},
                            {"title", titleLine(order)},
                            {"detail", detailLine(order)},
                            {"amount", QStringLiteral("¥") + formatMoney(amountDue(order), true)},
                            {"status", badge.text},
                            {"statusColour", badge.colour},
                            {"pending", order.status == panel::OrderStatus::pending},
                            {"cancelling", cardFor(order)->cancelling}});
  }
  return rows;
}

QVariantMap OrdersPageModel::texts() const {
  return {{"title", pickText(QStringLiteral("订单"), QStringLiteral("Orders"))},
          {"emptyTitle", pickText(QStringLiteral("还没有订单"), QStringLiteral("No orders yet"))},
          {"emptyMessage", pickText(QStringLiteral("购买套餐后订单会显示在这里"),
                                    QStringLiteral("Orders appear here after you buy a plan"))},
          {"cancel", pickText(QStringLiteral("取消"), QStringLiteral("Cancel"))},
          {"pay", pickText(QStringLiteral("继续支付"), QStringLiteral("Continue to pay"))}};
}

// Returns a copy, since the list searched is itself a temporary that is gone after the call.
std::optional<panel::Order> OrdersPageModel::find(const QString& tradeNo) const {
  for (const panel::Order& order : source_.orders().value_or(std::vector<panel::Order>{})) {
    if (order.tradeNo == tradeNo) return order;
  }
  return std::nullopt;
}

// The Source gets a weak pointer, and the entry in cards_ keeps the card alive after the call. The
// signal comes after the Source has been called, so that rows() can pick up a flag set there; a
// flag that changes later needs refresh() to be seen. A trade number no longer in the list starts
// nothing.
void OrdersPageModel::cancel(const QString& tradeNo) {
  if (const auto order = find(tradeNo)) source_.cancel(cardFor(*order));
  emit changed();
}

void OrdersPageModel::pay(const QString& tradeNo) {
  if (const auto order = find(tradeNo)) source_.pay(cardFor(*order));
}

// Hands over the order itself and not its card, as showing details needs no busy flag.
void OrdersPageModel::open(const QString& tradeNo) {
  if (const auto order = find(tradeNo)) source_.open(*order);
}

}  // namespace nerovik::purchase
