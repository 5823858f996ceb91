#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/panel/panel_fwd.h"
#include "app/panel/panel_records.h"
#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// Which method a payment of an order was started with in this run, while its outcome is
// pending: the method key, else its name, else "". Never stored.
class StartedPayMethods {
 public:
  void record(const QString& tradeNo, const QString& methodKey) { keys_[tradeNo] = methodKey; }
  void forget(const QString& tradeNo) { keys_.erase(tradeNo); }
  std::optional<QString> find(const QString& tradeNo) const {
    auto found = keys_.find(tradeNo);
    if (found == keys_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<QString, QString> keys_;
};

// One row of the orders list: its order and the busy flag of its cancel button. The list owns
// it; a flow that outlives the row leaves it alone.
struct OrderCard {
  panel::Order order;
  bool cancelling = false;
  // Continue-to-pay runs.
  bool paying = false;
};

// Cancels the card's pending order after asking the user, warning when a payment was started
// (a payment id on the order, or one started in this run). An order the panel reports paid,
// before the question or after it, is never cancelled: the user is told and the list refreshed.
// Failures end as toasts.
QCoro::Task<> cancelOrderFlow(std::weak_ptr<OrderCard> card, PurchaseHost& host,
                              panel::PanelClient& client, const StartedPayMethods& started,
                              std::function<void()> refreshOrders);

}  // namespace nerovik::purchase
