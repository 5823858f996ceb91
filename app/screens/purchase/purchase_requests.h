#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/panel/panel_fwd.h"
#include "app/panel/panel_records.h"
#include "app/panel/pay_switch.h"
#include "app/screens/purchase/purchase_records.h"

namespace nerovik::purchase {

// The panel's purchase calls under "/api/v1/user/". Failures pass on as the panel client
// raises them (shell::PanelApiException with the text the user sees).

// None when the panel answers an empty object or one without an id.
QCoro::Task<std::optional<panel::Plan>> fetchPlanById(panel::PanelClient& client, std::int64_t id);
QCoro::Task<std::optional<panel::Order>> fetchOrderDetail(panel::PanelClient& client,
                                                          QString tradeNo);
// The order's status number; -1 when the answer is no number.
QCoro::Task<std::int64_t> getOrderStatus(panel::PanelClient& client, QString tradeNo);
// Processing or completed; false on any failure, so that a panel that cannot tell blocks
// neither a cancellation nor a payment.
QCoro::Task<bool> isOrderPaid(panel::PanelClient& client, QString tradeNo);
// True when the panel answered true or null.
QCoro::Task<bool> cancelOrder(panel::PanelClient& client, QString tradeNo);
QCoro::Task<Coupon> checkCoupon(panel::PanelClient& client, QString code, std::int64_t planId,
                                QString periodKey);
// The new order's trade number; "创建订单失败"/"Failed to create the order" when the panel
// gives none.
QCoro::Task<QString> saveOrder(panel::PanelClient& client, QString couponCode, QString periodKey,
                               std::int64_t planId);
// Checks the order out with the method. `siteBase` is where the site shows the order after a
// payment in the browser ("return_url"); a panel that refuses it with 422 is asked once more
// without it.
QCoro::Task<CheckoutResult> checkoutOrder(panel::PanelClient& client, std::int64_t methodId,
                                          QString tradeNo, QString siteBase);
// The panel's methods in its order.
QCoro::Task<std::vector<PaymentMethod>> getPaymentMethods(panel::PanelClient& client);
// The methods as the confirm-order page lists them: split per pay app where the built-in
// switch of method 2 and the bootstrap configuration's "pay_split" (`remoteSplits`) ask.
QCoro::Task<std::vector<PaymentMethod>> fetchPaymentMethods(
    panel::PanelClient& client, std::map<int, panel::PaySwitch> remoteSplits);

// "<scheme>://<host>[:port]/#/orders/<trade number>" for an http(s) base with a plain host
// and a trade number of 1 to 64 letters, digits, "_" and "-"; none otherwise, so that neither
// can steer the address.
std::optional<QString> siteOrderLink(const QString& base, const QString& tradeNo);

}  // namespace nerovik::purchase
