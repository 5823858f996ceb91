/*
 * Carries a pending order through method choice, checkout, payment page and activation. The flow
 * works on a copy of the order and holds its card weakly, so after an await it first looks whether
 * the card is still there. An order with nothing to pay goes straight to checkout with method 0;
 * otherwise the chosen method is compared with the one used before, and a change has to pass a
 * paid check and a question. Both branches leave a PayOutcome that decides between activation and
 * a list refresh.
 */
#include "app/screens/purchase/order_payment.h"

#include <exception>

#include "app/screens/purchase/checkout_state.h"
#include "app/screens/purchase/money.h"
#include "app/screens/purchase/order_texts.h"
#include "app/screens/purchase/payment_methods.h"
#include "app/screens/purchase/payment_start.h"
#include "app/screens/purchase/price_estimate.h"
#include "app/screens/purchase/purchase_requests.h"
#include "app/shell/app_errors.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

// Resets the busy flag on each way out, including early returns and exceptions; a card that is
// gone is skipped.
struct PayingGuard {
  std::weak_ptr<OrderCard> card;
  ~PayingGuard() {
    if (auto shown = card.lock()) shown->paying = false;
  }
};

// A method counts as the one of the order's last checkout when its id is the payment id and
// it names no pay app.
bool isOrdersMethod(const panel::Order& order, const PaymentMethod& method) {
  // The payment id alone can't tell which pay app was used, so a method with an app is not taken
  // for the last one even when the ids match.
  return order.paymentId == method.id && !method.app;
}

}  // namespace

QCoro::Task<> payOrderFlow(std::weak_ptr<OrderCard> card, OrderPaymentContext context) {
  panel::Order order;
  {
    // The strong pointer is released at the end of this block, so the flow does not itself keep
    // the card from expiring.
    auto shown = card.lock();
    if (!shown || shown->paying) co_return;
    shown->paying = true;
    order = shown->order;
  }
  // Comes after the busy test: a tap turned away there must leave the running flow's flag set.
  PayingGuard guard{card};
  const QString tradeNo = order.tradeNo;
  // The context's callbacks may be empty, and calling an empty std::function throws, so each is
  // tested before its call.
  const QString siteBase = context.siteBase ? context.siteBase() : QString();
  const bool wide = context.wide && context.wide();
  const auto splits = context.paySplits ? context.paySplits() : std::map<int, panel::PaySwitch>{};
  // Captures by reference, which holds because the lambda and what it names share this coroutine's
  // frame.
  const auto activate = [&]() {
    return context.host.showPaidActivation(order.period, order.planId, tradeNo);
  };
  try {
    PayOutcome outcome = PayOutcome::pending;
    if (order.totalCents <= 0) {
      auto checkingOut = checkoutOrder(context.client, 0, tradeNo, siteBase);
      const CheckoutResult checkout = co_await std::move(checkingOut);
      if (card.expired()) co_return;
      auto starting = startPayment({checkout, tradeNo, 0, QStringLiteral("0"), {}, {}, {}},
                                   context.host.paymentPages(), context.client, context.started);
      outcome = co_await std::move(starting);
    } else {
      auto loading = fetchPaymentMethods(context.client, splits);
      const std::vector<PaymentMethod> methods = co_await std::move(loading);
      if (card.expired()) co_return;
      if (methods.empty()) {
        context.host.showToast(
            pickText(QStringLiteral("暂无可用支付方式，请联系客服"),
                     QStringLiteral("No payment method available, please contact support")),
            true);
        co_return;
      }
      // Read once before the sheet opens, so the preselected row and the switch test below rest on
      // the same earlier method.
      const std::optional<QString> startedKey = context.started.find(tradeNo);
      PaymentMethodSheet sheet;
      sheet.title = pickText(QStringLiteral("支付方式"), QStringLiteral("Payment method"));
      sheet.heading = orderTitle(order, pickText(QStringLiteral("套餐"), QStringLiteral("Plan"))) +
                      QStringLiteral(" · ") + orderPeriodLabel(order);
      sheet.amount = QStringLiteral("¥") + formatMoney(order.totalCents, true);
      for (const PaymentMethod& method : methods) {
        // A method started in this run outranks the order's payment id: with "5" started and
        // payment id 3, the row with key "5" is selected.
        const bool selected =
            startedKey ? *startedKey == method.key() : isOrdersMethod(order, method);
        sheet.rows.push_back(
            {method, methodSubtitle(method, wide), methodIconName(method), selected});
      }
      auto choosing = context.host.choosePaymentMethod(std::move(sheet));
      const std::optional<PaymentMethod> chosen = co_await std::move(choosing);
      if (!chosen || card.expired()) co_return;
      // With payment id 3 and nothing started, choosing 5 is a switch and choosing 3 without an
      // app is not. With payment id 0 and nothing started there is no earlier payment to collide
      // with, so no question is asked.
      const bool switching = startedKey ? *startedKey != chosen->key()
                                        : order.paymentId != 0 && !isOrdersMethod(order, *chosen);
      if (switching) {
        // The earlier method may have gone through by now. A paid order goes to activation and
        // never reaches a second checkout.
        auto checking = isOrderPaid(context.client, tradeNo);
        const bool paid = co_await std::move(checking);
        if (card.expired()) co_return;
        if (paid) {
          auto showing = activate();
          co_await std::move(showing);
          co_return;
        }
        auto asking = context.host.showConfirmDialog(confirmPaymentSwitch());
        const bool confirmed = co_await std::move(asking);
        if (!confirmed || card.expired()) co_return;
      }
      auto checkingOut = checkoutOrder(context.client, chosen->id, tradeNo, siteBase);
      const CheckoutResult checkout = co_await std::move(checkingOut);
      if (card.expired()) co_return;
      // The fee comes on top of the order's total: 1500 cents with a fixed fee of 10 makes 1510 on
      // the payment page, while the sheet's heading amount stays at 1500.
      const std::int64_t fee = methodFee(chosen, order.totalCents);
      auto starting = startPayment({checkout, tradeNo, order.totalCents + fee, chosen->key(),
                                    chosen->name, chosen->payment, chosen->app},
                                   context.host.paymentPages(), context.client, context.started);
      outcome = co_await std::move(starting);
    }
    if (card.expired()) co_return;
    // Any outcome but paid, a payment still pending included, refreshes the list so that it shows
    // the order's present state.
    if (outcome == PayOutcome::paid) {
      auto showing = activate();
      co_await std::move(showing);
    } else if (context.refreshOrders) {
      context.refreshOrders();
    }
  } catch (const shell::PanelApiException& failure) {
    // The panel's own message is shown bare. Other failures get a prefix and lose the text
    // "Exception: ", so "Exception: timed out" becomes "Payment failed: timed out".
    if (!card.expired()) context.host.showToast(QString::fromUtf8(failure.what()), true);
  } catch (const std::exception& failure) {
    if (!card.expired())
      context.host.showToast(
          pickText(QStringLiteral("支付失败："), QStringLiteral("Payment failed: ")) +
              QString::fromUtf8(failure.what()).remove(QStringLiteral("Exception: ")),
          true);
  }
}

}  // namespace nerovik::purchase
