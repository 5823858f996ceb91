#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "app/panel/panel_fwd.h"
#include "app/runtime/timer.h"
#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// What both payment pages do with their order while the user pays elsewhere: poll it every
// 3 seconds (and on every resume), cancel it on request, and close the page once with the
// result: true when the panel reports it paid (1 or 3), false when cancelled or credited (2 or
// 4), after a confirmed cancel or when the sign-in is refused.
class OrderWatch {
 public:
  // Closes the page's route with the result; none: left without one.
  using Close = std::function<void(std::optional<bool>)>;

  OrderWatch(QString tradeNo, panel::PanelClient& client, PurchaseHost& host, Close close,
             std::function<void()> changed);
  ~OrderWatch();
  OrderWatch(const OrderWatch&) = delete;
  OrderWatch& operator=(const OrderWatch&) = delete;

  void startPolling();
  QCoro::Task<> check();
  // Asks first; a failure leaves the page open.
  QCoro::Task<> cancelOrder();
  // Closes the page once with the result.
  void finish(std::optional<bool> result);
  // Stops polling and closes without a result, without counting as finished.
  void leave();

  bool checking() const { return checking_; }
  bool cancelling() const { return cancelling_; }
  bool finished() const { return finished_; }

 private:
  QString tradeNo_;
  panel::PanelClient& client_;
  PurchaseHost& host_;
  Close close_;
  std::function<void()> changed_;
  runtime::Timer timer_;
  bool checking_ = false;
  bool cancelling_ = false;
  bool finished_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The question before cancelling an unpaid order from a payment page.
ConfirmDialog cancelPaymentQuestion();

}  // namespace nerovik::purchase
