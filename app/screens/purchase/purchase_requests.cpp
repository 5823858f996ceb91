/*
 * Sends the purchase calls to the panel as coroutines and turns the answers into records, numbers
 * or yes/no results. A call builds its query or body, awaits the client and reads the answer
 * leniently, since the same value may come as a number, text or an object. Client exceptions pass
 * through, except that isOrderPaid answers false and checkoutOrder may send again after a 422.
 * Texts are taken by value and so live in the coroutine frame, but the client is a reference and
 * has to outlive the task.
 */
#include "app/screens/purchase/purchase_requests.h"

#include "app/screens/purchase/payment_methods.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "app/panel/panel_client.h"
#include "app/shell/app_errors.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

QUrlQuery tradeQuery(const QString& tradeNo) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("trade_no"), tradeNo);
  return query;
}

// The answer as an object: an object itself, JSON text of one decoded, else empty.
panel::Json objectOf(const panel::Json& answer) {
  if (answer.is_object()) return answer;
  if (answer.is_string()) {
    // The false makes a parse error a discarded value instead of an exception, so text such as
    // "abc" ends up as the empty object below.
    auto decoded = panel::Json::parse(answer.get<std::string>(), nullptr, false);
    if (!decoded.is_discarded() && decoded.is_object()) return decoded;
  }
  return panel::Json::object();
}

}  // namespace

QCoro::Task<std::optional<panel::Plan>> fetchPlanById(panel::PanelClient& client, std::int64_t id) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("id"), QString::number(id));
  auto asking = client.getJson(QStringLiteral("/api/v1/user/plan/fetch"), query);
  const panel::Json answer = co_await std::move(asking);
  const panel::Json* planId = panel::member(answer, "id");
  // Both {} and {"id": null} mean that there is no such plan. Without this check they would become
  // a plan filled with defaults.
  if (!planId || planId->is_null()) co_return std::nullopt;
  co_return panel::Plan::fromJson(answer);
}

QCoro::Task<std::optional<panel::Order>> fetchOrderDetail(panel::PanelClient& client,
                                                          QString tradeNo) {
  auto asking = client.getJson(QStringLiteral("/api/v1/user/order/detail"), tradeQuery(tradeNo));
  const panel::Json answer = co_await std::move(asking);
  // For JSON, empty() holds for null, {} and [], but not for a string, even one without
  // characters.
  if (answer.empty()) co_return std::nullopt;
  co_return panel::Order::fromJson(answer);
}

QCoro::Task<std::int64_t> getOrderStatus(panel::PanelClient& client, QString tradeNo) {
  auto asking = client.request("GET", QStringLiteral("/api/v1/user/order/check"), std::nullopt,
                               tradeQuery(tradeNo));
  const panel::Json answer = co_await std::move(asking);
  if (answer.is_null()) co_return -1;
  bool ok = false;
  // Reading through text lets 3 and "3" give the same status. "x", "" and true are no numbers and
  // give -1.
  const qlonglong status = panel::jsonText(&answer).trimmed().toLongLong(&ok);
  co_return ok ? status : -1;
}

QCoro::Task<bool> isOrderPaid(panel::PanelClient& client, QString tradeNo) {
  // A failure inside getOrderStatus surfaces at the co_await, so the await has to stay within the
  // try.
  try {
    auto asking = getOrderStatus(client, tradeNo);
    const std::int64_t status = co_await std::move(asking);
    co_return status == 1 || status == 3;
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<bool> cancelOrder(panel::PanelClient& client, QString tradeNo) {
  auto asking = client.request("POST", QStringLiteral("/api/v1/user/order/cancel"),
                               panel::Json{{"trade_no", tradeNo.toStdString()}});
  const panel::Json answer = co_await std::move(asking);
  // Only null and a real true count as cancelled; the number 1 does not.
  co_return answer.is_null() || (answer.is_boolean() && answer.get<bool>());
}

QCoro::Task<Coupon> checkCoupon(panel::PanelClient& client, QString code, std::int64_t planId,
                                QString periodKey) {
  auto asking = client.request("POST", QStringLiteral("/api/v1/user/coupon/check"),
                               panel::Json{{"code", code.trimmed().toStdString()},
                                           {"plan_id", planId},
                                           {"period", periodKey.toStdString()}});
  const panel::Json answer = co_await std::move(asking);
  // The coupon may arrive as an object or as JSON text of one, so it passes through objectOf
  // before it is read.
  co_return Coupon::fromJson(objectOf(answer));
}

QCoro::Task<QString> saveOrder(panel::PanelClient& client, QString couponCode, QString periodKey,
                               std::int64_t planId) {
  panel::Json body = {{"plan_id", planId}, {"period", periodKey.toStdString()}};
  const QString code = couponCode.trimmed();
  // A blank code leaves the member out altogether instead of sending an empty coupon.
  if (!code.isEmpty()) body["coupon_code"] = code.toStdString();
  auto asking = client.request("POST", QStringLiteral("/api/v1/user/order/save"), body);
  const panel::Json answer = co_await std::move(asking);
  // The trade number comes either inside an object or as the bare answer: {"trade_no": "N1"} and
  // "N2" both work.
  const QString tradeNo = answer.is_object() ? panel::jsonText(panel::member(answer, "trade_no"))
                                             : panel::jsonText(&answer);
  // Throwing here means that a caller who gets a value has a trade number that is not empty.
  if (tradeNo.isEmpty())
    throw shell::PanelApiException(shell::pickText(QStringLiteral("创建订单失败"),
                                                   QStringLiteral("Failed to create the order"))
                                       .toStdString());
  co_return tradeNo;
}

QCoro::Task<CheckoutResult> checkoutOrder(panel::PanelClient& client, std::int64_t methodId,
                                          QString tradeNo, QString siteBase) {
  // None for an unusable base or trade number; the checkout then goes out without "return_url".
  const std::optional<QString> returnUrl = siteOrderLink(siteBase, tradeNo);
  // A lambda coroutine reads its captures from the lambda object, not from its own frame. `send`
  // must therefore stay a named local that lives until both awaits are over.
  const auto send = [&client, methodId,
                     tradeNo](std::optional<QString> back) -> QCoro::Task<panel::Json> {
    panel::Json body = {{"trade_no", tradeNo.toStdString()}, {"method", methodId}};
    if (back) body["return_url"] = back->toStdString();
    // CheckoutResult::fromBody needs "type", which stands beside "data". This call therefore takes
    // the response itself and has it checked, where request would hand over only the data.
    auto sending = client.send("POST", QStringLiteral("/api/v1/user/order/checkout"), body);
    const panel::PanelResponse response = co_await std::move(sending);
    co_return client.checkResponse(response, true);
  };
  panel::Json answer;
  bool retry = false;
  try {
    auto first = send(returnUrl);
    answer = co_await std::move(first);
  } catch (const shell::PanelApiException& refused) {
    // Some panels refuse a return address they do not know.
    if (refused.statusCode() != 422 || !returnUrl) throw;
    // co_await is not allowed in a catch handler, so the handler only notes the retry and the
    // second request follows after it.
    retry = true;
  }
  if (retry) {
    // This await is outside the try, so a second refusal goes to the caller and there is no third
    // request.
    auto second = send(std::nullopt);
    answer = co_await std::move(second);
  }
  co_return CheckoutResult::fromBody(answer);
}

QCoro::Task<std::vector<PaymentMethod>> getPaymentMethods(panel::PanelClient& client) {
  auto asking = client.getJsonList(QStringLiteral("/api/v1/user/order/getPaymentMethod"));
  const std::vector<panel::Json> list = co_await std::move(asking);
  std::vector<PaymentMethod> methods;
  for (const panel::Json& entry : list)
    methods.push_back(PaymentMethod::fromJson(entry));
  co_return methods;
}

QCoro::Task<std::vector<PaymentMethod>> fetchPaymentMethods(
    panel::PanelClient& client, std::map<int, panel::PaySwitch> remoteSplits) {
  auto loading = getPaymentMethods(client);
  const std::vector<PaymentMethod> methods = co_await std::move(loading);
  // The split works on the finished list, after getPaymentMethods has read the entries in the
  // panel's order.
  co_return splitPaymentMethods(methods, paySplitsWith(remoteSplits));
}

std::optional<QString> siteOrderLink(const QString& base, const QString& tradeNo) {
  // QUrl gives the host in lower case, so capitals need no place in the pattern. An underscore or
  // the colons of an IPv6 address do not match.
  static const QRegularExpression kHost(QStringLiteral("^[a-z0-9.-]+$"));
  static const QRegularExpression kTrade(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  // StrictMode makes a malformed base invalid instead of having QUrl repair it.
  const QUrl url(base.trimmed(), QUrl::StrictMode);
  const QString scheme = url.scheme();
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return std::nullopt;
  if (!url.userInfo().isEmpty() || url.host().isEmpty() || !kHost.match(url.host()).hasMatch())
    return std::nullopt;
  if (!kTrade.match(tradeNo).hasMatch()) return std::nullopt;
  const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
  QString link = scheme + QStringLiteral("://") + url.host();
  // port() is -1 when the base names none. A default port is left out, so 443 vanishes on https
  // but would be written on http.
  if (url.port() != -1 && url.port() != defaultPort) link += u':' + QString::number(url.port());
  return link + QStringLiteral("/#/orders/") + tradeNo;
}

}  // namespace nerovik::purchase
