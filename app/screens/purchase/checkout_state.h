#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/panel/panel_fwd.h"
#include "app/panel/panel_records.h"
#include "app/panel/pay_switch.h"
#include "app/screens/purchase/pay_outcome.h"
#include "app/screens/purchase/price_estimate.h"
#include "app/screens/purchase/purchase_host.h"

namespace nerovik::purchase {

// The confirm-order page's actions: methods, coupon, creating and settling the order, checking
// it out and starting the payment. Every action stops without touching the state when the page
// closed while it waited; later steps of `pay` also stop when the created order changed.
class CheckoutState {
 public:
  struct Services {
    // The payment step for a checked-out order.
    std::function<QCoro::Task<PayOutcome>(PaymentStart)> startPayment;
    // The activation page after a payment, done when it closes.
    std::function<QCoro::Task<>(QString periodKey, std::int64_t planId, QString tradeNo)>
        showPaidActivation;
    // The account's orders, fresh from the panel.
    std::function<QCoro::Task<std::vector<panel::Order>>()> fetchOrders;
    // The order lists and the panel state again (fire and forget).
    std::function<void()> refreshOrders;
    // The user's balance in cents.
    std::function<std::int64_t()> balanceCents;
    // Where the site shows an order after a payment in the browser.
    std::function<QString()> siteBase;
    // The bootstrap configuration's "pay_split" switches; none loaded: empty.
    std::function<std::map<int, panel::PaySwitch>()> paySplits;
  };

  // Loads the payment methods at once; a coupon chosen in the buy dialog arrives applied.
  CheckoutState(
      panel::Plan plan, PurchaseChoice choice, panel::PanelClient& client, PurchaseHost& host,
      Services services, std::function<void()> changed = [] {});
  // Closing the page drops every answer still on its way.
  ~CheckoutState();
  CheckoutState(const CheckoutState&) = delete;
  CheckoutState& operator=(const CheckoutState&) = delete;

  const panel::Plan& plan() const { return plan_; }
  const panel::PlanPrice& price() const { return price_; }
  QString periodKey() const;
  const QString& couponText() const { return couponText_; }
  void setCouponText(const QString& text) { couponText_ = text; }
  const std::optional<Coupon>& appliedCoupon() const { return appliedCoupon_; }
  const std::optional<QString>& appliedCouponCode() const { return appliedCode_; }
  const std::vector<PaymentMethod>& methods() const { return methods_; }
  const std::optional<QString>& selectedMethodKey() const { return selectedKey_; }
  void selectMethod(const QString& key);
  std::optional<PaymentMethod> selectedMethod() const;
  bool methodsLoading() const { return methodsLoading_; }
  bool methodsFailed() const { return methodsFailed_; }
  bool couponBusy() const { return couponBusy_; }
  bool submitting() const { return submitting_; }
  const std::optional<QString>& createdTradeNo() const { return createdTradeNo_; }
  const std::optional<panel::Order>& bill() const { return bill_; }
  const std::optional<QString>& startedMethodKey() const { return startedKey_; }

  // From the settled bill once there is one, else from the price, coupon and balance.
  PriceEstimate estimate() const;
  bool nothingToPay() const { return estimate().due <= 0; }

  QCoro::Task<> loadPaymentMethods();
  QCoro::Task<> applyCoupon();
  QCoro::Task<> removeCoupon();
  QCoro::Task<> pay();

 private:
  QCoro::Task<> discardCreatedOrder();
  QCoro::Task<bool> resolveUnpaidOrders();
  QCoro::Task<> cancelCreatedOrder();
  QCoro::Task<> onPaid();
  QCoro::Task<> payOnce(PriceEstimate before);
  QString methodMessage() const;
  void forgetCreatedOrder();
  void notify() { changed_(); }
  // True while the coupon cannot change: a check or the order is running, or a payment has
  // started (that one is said in a toast).
  bool couponLocked();
  void dropCoupon();

  panel::Plan plan_;
  panel::PlanPrice price_;
  panel::PanelClient& client_;
  PurchaseHost& host_;
  Services services_;
  std::function<void()> changed_;
  QString couponText_;
  std::optional<Coupon> appliedCoupon_;
  std::optional<QString> appliedCode_;
  std::vector<PaymentMethod> methods_;
  std::optional<QString> selectedKey_;
  bool methodsLoading_ = false;
  bool methodsFailed_ = false;
  bool couponBusy_ = false;
  bool submitting_ = false;
  std::optional<QString> createdTradeNo_;
  std::optional<panel::Order> bill_;
  std::optional<QString> startedKey_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Why the coupon of an order with a started payment may not change.
QString startedCouponLockText();
// The question before a payment with another method than the one started.
ConfirmDialog confirmPaymentSwitch();

}  // namespace nerovik::purchase
