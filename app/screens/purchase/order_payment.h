#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <map>
#include <memory>

#include "app/panel/panel_fwd.h"
#include "app/panel/pay_switch.h"
#include "app/screens/purchase/order_cancel.h"
#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// Continue-to-pay of a pending order: the method sheet (skipped when nothing is left to pay),
// the guard against paying twice when the method changes, checkout, payment and activation.
// Failures end as toasts; the card's flag admits one run at a time.
struct OrderPaymentContext {
  PurchaseHost& host;
  panel::PanelClient& client;
  StartedPayMethods& started;
  std::function<void()> refreshOrders;
  std::function<std::map<int, panel::PaySwitch>()> paySplits;
  std::function<QString()> siteBase;
  std::function<bool()> wide;
};
QCoro::Task<> payOrderFlow(std::weak_ptr<OrderCard> card, OrderPaymentContext context);

}  // namespace nerovik::purchase
