/*
 * Takes one pending order from the tap on cancel to the panel's cancel request. The flow holds the
 * card weakly and looks after its awaits whether the card still exists, since the list may drop
 * the row while a request or dialog is open. The paid check comes before the question and, for an
 * order with a started payment, once more after it. The host, client and started-methods
 * references are kept across the awaits, so they have to outlive the flow.
 */
#include "app/screens/purchase/order_cancel.h"

#include <exception>

#include "app/screens/purchase/purchase_requests.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

// Shown with the error flag off, because finding the order paid is news to the user and not a
// failure.
QString alreadyPaidText() {
  return pickText(QStringLiteral("这笔订单已付款，不能取消，正在刷新…"),
                  QStringLiteral("This order is already paid and can't be cancelled. Refreshing…"));
}

ConfirmDialog cancelQuestion(bool paymentStarted) {
  // Without a started payment the short question will do. The other text spells out that money
  // already sent may be lost, and its button makes the user state that nothing was paid.
  if (!paymentStarted)
    return {pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order")),
            QStringLiteral("receipt_long"),
            pickText(QStringLiteral("确定取消这笔未支付的订单吗？"),
                     QStringLiteral("Cancel this unpaid order?")),
            pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order")), true};
  return {pickText(QStringLiteral("这笔订单已发起过付款"),
                   QStringLiteral("A payment was already started")),
          QStringLiteral("error"),
          pickText(QStringLiteral("这笔订单已经发起过付款。如果你已在支付宝/微信/浏览器里付了款，"
                                  "取消后款项不会自动开通套餐，也可能无法自动退回。\n\n"
                                  "只有确定没有付款时才取消。确定取消吗？"),
                   QStringLiteral("A payment was already started for this order. If you have "
                                  "already paid in Alipay / WeChat / the browser, cancelling it "
                                  "will NOT activate your plan and the money may not be refunded "
                                  "automatically.\n\nOnly cancel if you are sure you have not "
                                  "paid. Cancel anyway?")),
          pickText(QStringLiteral("我确定没有付款，取消订单"),
                   QStringLiteral("I have not paid — cancel")),
          true};
}

// Clears the card's flag however the flow ends, while the card exists.
struct CancellingGuard {
  std::weak_ptr<OrderCard> card;
  ~CancellingGuard() {
    // The lock fails once the list has dropped the row, and then there is no flag left to clear.
    if (auto shown = card.lock()) shown->cancelling = false;
  }
};

// True when the flow ends here: the card went while the panel was asked, or the order turned
// out paid (said in a toast, and the list is read again).
QCoro::Task<bool> endsAsPaid(const std::weak_ptr<OrderCard>& card, PurchaseHost& host,
                             panel::PanelClient& client, const QString& tradeNo,
                             const std::function<void()>& refreshOrders) {
  // The reference parameters stay valid over this await because cancelOrderFlow keeps the objects
  // in its own frame until this task has ended.
  auto checking = isOrderPaid(client, tradeNo);
  const bool paid = co_await std::move(checking);
  // Tested before the answer is used: with the row gone, neither a toast nor a refresh may follow,
  // even for a paid order.
  if (card.expired()) co_return true;
  if (!paid) co_return false;
  host.showToast(alreadyPaidText(), false);
  refreshOrders();
  co_return true;
}

}  // namespace

QCoro::Task<> cancelOrderFlow(std::weak_ptr<OrderCard> card, PurchaseHost& host,
                              panel::PanelClient& client, const StartedPayMethods& started,
                              std::function<void()> refreshOrders) {
  QString tradeNo;
  bool paymentStarted = false;
  {
    // The strong pointer lives in this block alone. Held across the awaits it would keep the card
    // alive, and the expired() tests below could not notice that the list dropped it.
    auto shown = card.lock();
    if (!shown || shown->cancelling) co_return;
    shown->cancelling = true;
    tradeNo = shown->order.tradeNo;
    // Asks whether an entry exists, not what it holds, so a payment recorded under the empty key
    // "" still brings the warning.
    paymentStarted = shown->order.paymentId != 0 || started.find(tradeNo).has_value();
  }
  // Built after the busy test, so a second tap that returned above does not clear the flag of the
  // run in progress.
  CancellingGuard guard{card};
  try {
    auto checking = endsAsPaid(card, host, client, tradeNo, refreshOrders);
    const bool ended = co_await std::move(checking);
    if (ended) co_return;
    auto asking = host.showConfirmDialog(cancelQuestion(paymentStarted));
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || card.expired()) co_return;
    if (paymentStarted) {
      // The user may have paid while the question was open.
      auto again = endsAsPaid(card, host, client, tradeNo, refreshOrders);
      const bool endedNow = co_await std::move(again);
      if (endedNow) co_return;
    }
    auto cancelling = cancelOrder(client, tradeNo);
    co_await std::move(cancelling);  // the refreshed list shows what became of it
    if (card.expired()) co_return;
    refreshOrders();
  } catch (const std::exception& failure) {
    // A failed check or cancel leaves the list as it is and just reports the error; without the
    // card it ends silently.
    if (!card.expired()) host.showToast(QString::fromUtf8(failure.what()), true);
  }
}

}  // namespace nerovik::purchase
