/*
 * Asks the panel for one order's status at intervals and closes the payment view once the order is
 * settled. The close callback gets true for paid, false for over without payment and nullopt when
 * the user just leaves. Polling and cancelling both end in finish(), where the first result wins.
 * Since the watch may be destroyed during an await, its coroutines hold a copy of alive_ and test
 * it before touching a member.
 */
#include "app/screens/purchase/order_watch.h"

#include <exception>
#include <utility>

#include "app/screens/purchase/purchase_requests.h"
#include "app/shell/app_errors.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

constexpr runtime::Millis kPollInterval{3000};

}  // namespace

ConfirmDialog cancelPaymentQuestion() {
  return {pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order")),
          QStringLiteral("receipt_long"),
          pickText(QStringLiteral("确定取消这笔未支付的订单吗？"),
                   QStringLiteral("Cancel this unpaid order?")),
          pickText(QStringLiteral("取消订单"), QStringLiteral("Cancel order")), true};
}

OrderWatch::OrderWatch(QString tradeNo, panel::PanelClient& client, PurchaseHost& host, Close close,
                       std::function<void()> changed)
    : tradeNo_(std::move(tradeNo)),
      client_(client),
      host_(host),
      close_(std::move(close)),
      changed_(std::move(changed)) {}

// Coroutines still suspended see this through their copy of the pointer and return.
OrderWatch::~OrderWatch() {
  *alive_ = false;
}

void OrderWatch::startPolling() {
  // The returned task is dropped; a QCoro coroutine runs on without it.
  timer_.startRepeating(kPollInterval, [this] { check(); });
}

QCoro::Task<> OrderWatch::check() {
  // A reply slower than the 3-second interval makes the next tick return here, so requests don't
  // pile up.
  if (checking_ || finished_) co_return;
  auto alive = alive_;
  checking_ = true;
  try {
    auto asking = getOrderStatus(client_, tradeNo_);
    const std::int64_t status = co_await std::move(asking);
    if (!*alive) co_return;
    checking_ = false;
    // A cancel may have finished the watch while this answer was on its way.
    if (finished_) co_return;
    // Processing or completed: paid. Cancelled or credited: over without a payment.
    if (status == 1 || status == 3) finish(true);
    // Tests a local, so it needs no member after finish() has run the close callback.
    if (status == 2 || status == 4) finish(false);
  } catch (const shell::PanelApiException& failure) {
    if (!*alive) co_return;
    checking_ = false;
    const auto code = failure.statusCode();
    // Without a valid login further polling is pointless; other panel errors leave the timer
    // running for another try.
    if (code == 401 || code == 403) finish(false);
  } catch (const std::exception&) {
    if (!*alive) co_return;
    checking_ = false;  // the next tick asks again
  }
}

void OrderWatch::finish(std::optional<bool> result) {
  if (finished_) return;
  // Set before close_ runs, so a call back into finish() does nothing.
  finished_ = true;
  timer_.stop();
  close_(result);
}

void OrderWatch::leave() {
  timer_.stop();
  // Closes the view without a verdict; the order itself is not cancelled.
  close_(std::nullopt);
}

QCoro::Task<> OrderWatch::cancelOrder() {
  if (cancelling_) co_return;
  auto alive = alive_;
  auto asking = host_.showConfirmDialog(cancelPaymentQuestion());
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !*alive) co_return;
  // Set after the user confirms, and reset just on failure, since success ends the watch.
  cancelling_ = true;
  changed_();
  try {
    // Qualified because the member of the same name hides the free function here.
    auto cancelling = purchase::cancelOrder(client_, tradeNo_);
    co_await std::move(cancelling);
    if (!*alive) co_return;
    finish(false);
  } catch (const shell::PanelApiException& failure) {
    if (!*alive) co_return;
    cancelling_ = false;
    host_.showToast(QString::fromUtf8(failure.what()), true);
    changed_();
  } catch (const std::exception&) {
    if (!*alive) co_return;
    cancelling_ = false;
    host_.showToast(pickText(QStringLiteral("未知"), QStringLiteral("Unknown")), true);
    changed_();
  }
}

}  // namespace nerovik::purchase
