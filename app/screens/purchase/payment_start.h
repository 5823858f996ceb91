#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

#include "app/screens/purchase/order_cancel.h"
#include "app/screens/purchase/pay_outcome.h"
#include "app/screens/purchase/payment_page_state.h"

namespace nerovik::purchase {

// A crypto method (USDT and the like) is paid in the browser, never in the app.
bool isCryptoMethod(const std::optional<QString>& name, const std::optional<QString>& payment);

// The pages a payment can open; each answers its result: true paid, false cancelled, none
// left without one.
class PaymentPages {
 public:
  virtual ~PaymentPages() = default;
  virtual QCoro::Task<std::optional<bool>> openPaymentPage(PaymentPageParams params) = 0;
  // The pay-in-the-browser page for `link`.
  virtual QCoro::Task<std::optional<bool>> openBrowserPayPage(
      QString tradeNo, std::int64_t amountCents, QString link,
      std::optional<QString> methodName) = 0;
  // Hands a link to the system (a pay app's scheme or the browser); the answer is not used.
  virtual void launch(const QUrl& url) = 0;
  // The page that started the payment is still shown.
  virtual bool callerShown() const = 0;
};

// Turns a checkout into the page it needs and that page's result into an outcome. An order
// settled at checkout is paid at once; a page left without a result counts as paid only when
// the panel says so, except the page opened for a bare code, which stays pending.
QCoro::Task<PayOutcome> startPayment(PaymentStart start, PaymentPages& pages,
                                     panel::PanelClient& client, StartedPayMethods& started);

}  // namespace nerovik::purchase
