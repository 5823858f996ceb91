/*
 * Sends one checkout to the page that can take its payment and turns that page's optional answer
 * into a PayOutcome. startPayment tries its cases in a fixed order and the first match wins:
 * settled at checkout, crypto, web link with a chosen app, other absolute link, then the rest.
 * Each page task goes through outcomeOf, which may ask the panel and forgets the order in the
 * shared StartedPayMethods once it is no longer pending.
 */
#include "app/screens/purchase/payment_start.h"

#include <QRegularExpression>

#include "app/screens/purchase/pay_links.h"
#include "app/screens/purchase/purchase_requests.h"

namespace nerovik::purchase {
namespace {

// client and started are used after the page closes, so both must outlive this task.
QCoro::Task<PayOutcome> outcomeOf(QCoro::Task<std::optional<bool>> page, bool checkWhenLeft,
                                  QString tradeNo, panel::PanelClient& client,
                                  StartedPayMethods& started) {
  const std::optional<bool> result = co_await std::move(page);
  PayOutcome outcome = PayOutcome::pending;
  if (result) {
    outcome = *result ? PayOutcome::paid : PayOutcome::cancelled;
  } else if (checkWhenLeft) {
    // Only a page left without an answer is checked; an explicit false stays cancelled.
    auto checking = isOrderPaid(client, tradeNo);
    if (co_await std::move(checking)) outcome = PayOutcome::paid;
  }
  // A pending order keeps its record, so a later start can tell whether the method changed.
  if (outcome != PayOutcome::pending) started.forget(tradeNo);
  co_return outcome;
}

// A URL with a scheme and without a fragment: a hash-route link of a web app is not one.
bool isAbsoluteLink(const QString& link) {
  // StrictMode rejects a malformed link instead of repairing it.
  const QUrl url(link, QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty() && !url.hasFragment();
}

}  // namespace

bool isCryptoMethod(const std::optional<QString>& name, const std::optional<QString>& payment) {
  static const QRegularExpression kCrypto(
      QStringLiteral("usdt|trc20|erc20|usdc|虚拟币|虚拟货币|加密|crypto"),
      QRegularExpression::CaseInsensitiveOption);
  return (name && kCrypto.match(*name).hasMatch()) ||
         (payment && kCrypto.match(*payment).hasMatch());
}

QCoro::Task<PayOutcome> startPayment(PaymentStart start, PaymentPages& pages,
                                     panel::PanelClient& client, StartedPayMethods& started) {
  const QString tradeNo = start.tradeNo;
  if (start.checkout.type == -1) {
    started.forget(tradeNo);
    co_return PayOutcome::paid;
  }
  const QString link = start.checkout.data.trimmed();
  const QString methodText =
      !start.methodKey.isEmpty() ? start.methodKey : start.methodName.value_or(QString());
  if (isCryptoMethod(start.methodName, start.methodPayment)) {
    started.record(tradeNo, methodText);
    auto page = pages.openBrowserPayPage(tradeNo, start.amountCents, link, start.methodName);
    auto outcome = outcomeOf(std::move(page), true, tradeNo, client, started);
    co_return co_await std::move(outcome);
  }
  // Must be read before record() stores the current method, or a switch would go unnoticed.
  const std::optional<QString> previous = started.find(tradeNo);
  const bool switched = previous && *previous != methodText;
  started.record(tradeNo, methodText);

  PaymentPageParams params{tradeNo,          start.amountCents, link,        false,
                           start.methodName, switched,          std::nullopt};
  const bool linkCheckout = start.checkout.type == 1;
  if (linkCheckout && start.app && isWebLink(link)) {
    params.app = start.app;
    auto outcome = outcomeOf(pages.openPaymentPage(params), true, tradeNo, client, started);
    co_return co_await std::move(outcome);
  }
  if (linkCheckout && isAbsoluteLink(link)) {
    auto outcome = outcomeOf(pages.openPaymentPage(params), true, tradeNo, client, started);
    co_return co_await std::move(outcome);
  }
  if (linkCheckout && isCopyableLink(link)) pages.launch(QUrl(link));
  if (!pages.callerShown()) co_return PayOutcome::pending;
  // For type 0 the data is the code itself. Passing false leaves the outcome pending without
  // asking the panel.
  params.isQr = start.checkout.type == 0;
  auto outcome = outcomeOf(pages.openPaymentPage(params), false, tradeNo, client, started);
  co_return co_await std::move(outcome);
}

}  // namespace nerovik::purchase
