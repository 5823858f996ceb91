#pragma once

#include <memory>

#include "app/screens/purchase/order_cancel.h"
#include "app/screens/purchase/order_payment.h"
#include "app/screens/purchase/orders_page_model.h"
#include "app/screens/purchase/plans_page_model.h"
#include "app/screens/purchase/purchase_gate.h"
#include "app/screens/purchase/purchase_lists.h"

namespace nerovik::purchase {

// The purchase screens of one run put together over the panel session: the lists with their
// per-user caches, the gate into buying, the Home page's connect and the Plans and Orders
// page models. The shell supplies the host (toasts, tabs, dialogs) and the connect switch.
class PurchaseScreens {
 public:
  // What paying an order reads of the bootstrap configuration and the window.
  struct PaymentSettings {
    std::function<std::map<int, panel::PaySwitch>()> paySplits;
    std::function<QString()> siteBase;
    std::function<bool()> wide;
  };

  PurchaseScreens(panel::PanelClient& client, panel::PanelNotifier& session,
                  storage::BlobStore& store, PurchaseHost& host, HomePageActions::Toggle toggle,
                  std::function<bool()> darkTheme, PaymentSettings payment = {});
  PurchaseScreens(const PurchaseScreens&) = delete;
  PurchaseScreens& operator=(const PurchaseScreens&) = delete;

  PurchaseLists& lists() { return lists_; }
  PurchaseGate& gate() { return gate_; }
  HomePageActions& home() { return home_; }
  StartedPayMethods& startedPayMethods() { return started_; }
  PlansPageModel& plansPage() { return plansPage_; }
  OrdersPageModel& ordersPage() { return ordersPage_; }

  // The orders and the panel state again after an order changed (fire and forget).
  void refreshOrders();
  // What a tap on an order card opens (its details); none: nothing.
  void setOrderOpener(std::function<void(const panel::Order&)> open) {
    openOrder_ = std::move(open);
  }

 private:
  panel::PanelClient& client_;
  panel::PanelNotifier& session_;
  PurchaseHost& host_;
  PaymentSettings payment_;
  PurchaseLists lists_;
  StartedPayMethods started_;
  PurchaseGate gate_;
  HomePageActions home_;
  PlansPageModel plansPage_;
  OrdersPageModel ordersPage_;
  std::function<void(const panel::Order&)> openOrder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::purchase
