/*
 * Drives one plan purchase as a set of QCoro coroutines over shared members: the coupon pair, the
 * method list with its selected key, and the created order with its bill and started method. A
 * press of pay runs payOnce, which creates the order, loads its bill, has a differing bill
 * confirmed, checks the order out and starts the payment. Each finished step is kept in a member,
 * so a later press resumes there. Coupon changes discard a created order whose payment has not
 * started. Coroutines hold their own copy of alive_ and test it after waiting, before they touch
 * members again.
 */
#include "app/screens/purchase/checkout_state.h"

#include <exception>
#include <utility>

#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/purchase_requests.h"
#include "app/shell/app_errors.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {
namespace {

using shell::pickText;

// Thrown by resolveUnpaidOrders as a PanelApiException, because pay shows the text of that type
// unchanged, while other exceptions get a "Payment failed" prefix.
QString unfinishedOrderText() {
  return pickText(
      QStringLiteral("有一笔未完成的订单已经发起过付款。为免重复扣款，请先到「订单」里完成"
                     "或取消它，再重新下单。"),
      QStringLiteral("An unfinished order already has a payment started. To avoid "
                     "paying twice, finish or cancel it in Orders first, then order "
                     "again."));
}

// A refusal to create the order because another one waits for payment.
bool blockedByUnpaidOrder(const shell::PanelApiException& failure) {
  // Login and permission refusals are ruled out before the text is searched, so a 403 whose
  // message contains "pending" does not lead to the question about old orders.
  const auto status = failure.statusCode();
  if (status == 401 || status == 403) return false;
  const QString text = QString::fromUtf8(failure.what());
  // The match is by substring and ignores case: "Order is PENDING" counts, and so does a longer
  // sentence around one of these words. A refusal that matches none is rethrown by payOnce and
  // ends as a toast.
  for (const char* word :
       {"未付款", "未支付", "开通中", "unpaid", "not paid", "pending", "processing"})
    if (text.contains(QString::fromUtf8(word), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

QString startedCouponLockText() {
  return pickText(
      QStringLiteral(
          "本订单已发起付款，不能再更换优惠码。如需更换，请先到「订单」里取消本订单，再重"
          "新下单。"),
      QStringLiteral("A payment was already started for this order, so the coupon can no longer "
                     "change. To use another coupon, cancel the order in Orders first, then order "
                     "again."));
}

ConfirmDialog confirmPaymentSwitch() {
  return {pickText(QStringLiteral("切换支付方式"), QStringLiteral("Switch payment method")),
          QStringLiteral("payments"),
          pickText(QStringLiteral(
                       "已切换支付方式，请勿扫描之前的二维码。如已用之前的二维码付款，请等待到账，"
                       "不要重复付款。"),
                   QStringLiteral("Payment method switched: do not scan the previous QR code. If "
                                  "you already paid with it, wait for the payment to arrive and do "
                                  "not pay again.")),
          pickText(QStringLiteral("继续切换"), QStringLiteral("Switch")), false};
}

// The changed callback already runs inside this constructor, since a QCoro task starts at once and
// loadPaymentMethods notifies before its first wait. The callback must therefore cope with a state
// that its owner does not hold yet.
CheckoutState::CheckoutState(panel::Plan plan, PurchaseChoice choice, panel::PanelClient& client,
                             PurchaseHost& host, Services services, std::function<void()> changed)
    : plan_(std::move(plan)),
      price_(choice.price),
      client_(client),
      host_(host),
      services_(std::move(services)),
      changed_(std::move(changed)) {
  // Code and coupon are taken over only as a pair. The rest of the class keeps that rule:
  // appliedCode_ and appliedCoupon_ are set together and cleared together, so the price shown and
  // the code sent with the order agree.
  if (choice.couponCode && choice.coupon) {
    couponText_ = *choice.couponCode;
    appliedCode_ = choice.couponCode;
    appliedCoupon_ = choice.coupon;
  }
  // The returned task is dropped on purpose of running detached; the coroutine handles its own
  // failures, so nobody has to await it.
  loadPaymentMethods();
}

// Waiting coroutines share ownership of the flag, so they can still read it when this object is
// gone, and then leave without using a member.
CheckoutState::~CheckoutState() {
  *alive_ = false;
}

QString CheckoutState::periodKey() const {
  return QString::fromLatin1(panel::periodKey(price_.period));
}

// The key is not checked here. One that matches no loaded method makes selectedMethod return
// nothing, and pay then asks for a method if an amount is due.
void CheckoutState::selectMethod(const QString& key) {
  selectedKey_ = key;
  notify();
}

// Looks the key up in the current list each time and returns a copy, so a result held across a
// wait survives a reload that replaces methods_.
std::optional<PaymentMethod> CheckoutState::selectedMethod() const {
  if (!selectedKey_) return std::nullopt;
  for (const PaymentMethod& method : methods_)
    if (method.key() == *selectedKey_) return method;
  return std::nullopt;
}

PriceEstimate CheckoutState::estimate() const {
  // Once a bill is there, the applied coupon and the account balance are no longer passed in. The
  // selected method still is, and it is read anew on each call.
  if (bill_) return PriceEstimate::fromOrder(*bill_, selectedMethod(), price_.cents);
  return PriceEstimate::estimate(appliedCoupon_, selectedMethod(),
                                 services_.balanceCents ? services_.balanceCents() : 0,
                                 price_.cents);
}

QString CheckoutState::methodMessage() const {
  // Failure is tested before emptiness: a failed first load leaves methods_ empty too and would
  // otherwise be reported as no method being available.
  if (methodsFailed_)
    return pickText(QStringLiteral("支付方式加载失败"),
                    QStringLiteral("Could not load payment methods"));
  if (methods_.empty())
    return pickText(QStringLiteral("暂无可用支付方式，请联系客服"),
                    QStringLiteral("No payment method available, please contact support"));
  return pickText(QStringLiteral("请选择支付方式"),
                  QStringLiteral("Please choose a payment method"));
}

// The three belong to one order and must go together. A leftover bill would make estimate price
// the next order from the old one, and a leftover started key would keep the coupon locked.
// Nothing is sent to the panel and no notify happens here, so callers do both where needed.
void CheckoutState::forgetCreatedOrder() {
  createdTradeNo_.reset();
  bill_.reset();
  startedKey_.reset();
}

QCoro::Task<> CheckoutState::loadPaymentMethods() {
  auto alive = alive_;
  // A call made while a load is running skips the reset and its notify, but still fetches.
  if (!(methodsLoading_ && !methodsFailed_)) {
    methodsLoading_ = true;
    methodsFailed_ = false;
    notify();
  }
  try {
    auto loading = fetchPaymentMethods(
        client_, services_.paySplits ? services_.paySplits() : std::map<int, panel::PaySwitch>{});
    std::vector<PaymentMethod> methods = co_await std::move(loading);
    if (!*alive) co_return;
    methods_ = std::move(methods);
    methodsLoading_ = false;
    // Each successful load selects the first method of the new list, which also replaces a choice
    // made before a reload. A failed load leaves the list and the selection as they were.
    if (methods_.empty())
      selectedKey_.reset();
    else
      selectedKey_ = methods_.front().key();
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    methodsLoading_ = false;
    methodsFailed_ = true;
    host_.showToast(pickText(QStringLiteral("获取支付方式失败："),
                             QStringLiteral("Failed to load payment methods: ")) +
                        QString::fromUtf8(failure.what()),
                    true);
  }
  notify();
}

// Not a pure query: with a started payment it also shows the toast. The busy cases stay silent.
bool CheckoutState::couponLocked() {
  if (couponBusy_ || submitting_) return true;
  if (!startedKey_) return false;
  host_.showToast(startedCouponLockText(), true);
  return true;
}

void CheckoutState::dropCoupon() {
  appliedCoupon_.reset();
  appliedCode_.reset();
}

QCoro::Task<> CheckoutState::applyCoupon() {
  if (couponLocked()) co_return;
  auto alive = alive_;
  // Read before the first wait, so text typed during the check changes neither the code that is
  // checked nor the one stored as applied.
  const QString code = couponText_.trimmed();
  couponBusy_ = true;
  notify();
  // A created order was saved with the previous coupon, so it is given up before the new code is
  // checked; the next pay then saves a fresh one.
  auto discarding = discardCreatedOrder();
  co_await std::move(discarding);
  if (!*alive) co_return;
  // Blank input works as a removal: a field with only spaces trims to nothing, and the coupon is
  // dropped without asking the panel.
  if (code.isEmpty()) {
    dropCoupon();
    couponBusy_ = false;
    notify();
    co_return;
  }
  try {
    auto checking = checkCoupon(client_, code, plan_.id, periodKey());
    Coupon coupon = co_await std::move(checking);
    if (!*alive) co_return;
    // The panel may accept a code that still does not fit this plan or period. Like a failed
    // check, a mismatch also clears a coupon applied earlier.
    if (auto refusal = couponMismatchMessage(coupon, plan_.id, price_.period)) {
      dropCoupon();
      host_.showToast(*refusal, true);
    } else {
      host_.showToast(pickText(QStringLiteral("优惠码可用："), QStringLiteral("Coupon applied: ")) +
                          coupon.name,
                      false);
      appliedCoupon_ = std::move(coupon);
      appliedCode_ = code;
    }
  } catch (const shell::PanelApiException& failure) {
    if (!*alive) co_return;
    dropCoupon();
    host_.showToast(QString::fromUtf8(failure.what()), true);
  } catch (const std::exception& failure) {
    if (!*alive) co_return;
    dropCoupon();
    host_.showToast(pickText(QStringLiteral("优惠码校验失败："),
                             QStringLiteral("Couldn't check the coupon: ")) +
                        shell::userErrorText(failure),
                    true);
  }
  couponBusy_ = false;
  notify();
}

QCoro::Task<> CheckoutState::removeCoupon() {
  if (couponLocked()) co_return;
  auto alive = alive_;
  dropCoupon();
  couponText_.clear();
  couponBusy_ = true;
  notify();
  auto discarding = discardCreatedOrder();
  co_await std::move(discarding);
  if (!*alive) co_return;
  couponBusy_ = false;
  notify();
}

QCoro::Task<> CheckoutState::discardCreatedOrder() {
  // An order with a started payment is left alone, since the user may already have paid for it.
  if (!createdTradeNo_ || startedKey_) co_return;
  auto alive = alive_;
  const QString tradeNo = *createdTradeNo_;
  // Forgotten before the request goes out, so a failed cancel does not bring the order back here.
  // The number was copied first because this clears it.
  forgetCreatedOrder();
  try {
    auto cancelling = cancelOrder(client_, tradeNo);
    co_await std::move(cancelling);
  } catch (const shell::PanelApiException& failure) {
    if (*alive) host_.showToast(QString::fromUtf8(failure.what()), true);
  } catch (const std::exception&) {
  }
  if (*alive) services_.refreshOrders();
}

// Unlike discardCreatedOrder, this does not look at startedKey_ and notifies by itself. payOnce
// uses it when the user declines the bill.
QCoro::Task<> CheckoutState::cancelCreatedOrder() {
  auto alive = alive_;
  const std::optional<QString> tradeNo = createdTradeNo_;
  forgetCreatedOrder();
  if (tradeNo) {
    try {
      auto cancelling = cancelOrder(client_, *tradeNo);
      co_await std::move(cancelling);
    } catch (const shell::PanelApiException& failure) {
      if (*alive) host_.showToast(QString::fromUtf8(failure.what()), true);
    } catch (const std::exception&) {
    }
  }
  if (!*alive) co_return;
  services_.refreshOrders();
  notify();
}

// The number is copied before forgetCreatedOrder clears it. After the wait no member is used, so
// no alive check is needed.
QCoro::Task<> CheckoutState::onPaid() {
  const QString tradeNo = createdTradeNo_.value_or(QString());
  forgetCreatedOrder();
  notify();
  auto showing = services_.showPaidActivation(periodKey(), plan_.id, tradeNo);
  co_await std::move(showing);
}

// True means the old orders were dealt with and saving may be tried again. False makes payOnce
// rethrow the panel's original refusal. An exception replaces that refusal with a more exact text.
QCoro::Task<bool> CheckoutState::resolveUnpaidOrders() {
  auto alive = alive_;
  std::vector<panel::Order> pending;
  try {
    auto fetching = services_.fetchOrders();
    const std::vector<panel::Order> orders = co_await std::move(fetching);
    for (const panel::Order& order : orders)
      if (order.status == panel::OrderStatus::pending) pending.push_back(order);
  } catch (const std::exception&) {
    co_return false;
  }
  if (pending.empty() || !*alive) co_return false;
  // A single pending order with a payment method set stops the whole attempt before anything is
  // cancelled, to avoid a double charge.
  for (const panel::Order& order : pending)
    if (order.paymentId != 0) throw shell::PanelApiException(unfinishedOrderText().toStdString());

  const QString name = pending.front().planName.isEmpty()
                           ? pickText(QStringLiteral("套餐"), QStringLiteral("Plan"))
                           : pending.front().planName;
  auto asking = host_.showConfirmDialog(
      {pickText(QStringLiteral("有未支付的订单"), QStringLiteral("Unpaid order")),
       QStringLiteral("receipt_long"),
       pickText(
           QStringLiteral("账户里还有一笔未支付的订单（") + name +
               QStringLiteral("）。取消它并继续本次购买？"),
           QStringLiteral("There is an unpaid order (") + name +
               QStringLiteral(") on your account. Cancel it and continue with this purchase?")),
       pickText(QStringLiteral("取消旧订单"), QStringLiteral("Cancel old order")), false});
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !*alive) co_return false;

  bool foundPaid = false;
  // Each order is checked for payment right before its cancel, as it may have been paid while the
  // question was open. With two orders, the first paid and the second not, the second is
  // cancelled, the first is kept, and the unfinished-order text is thrown after the loop.
  for (const panel::Order& order : pending) {
    auto checking = isOrderPaid(client_, order.tradeNo);
    if (co_await std::move(checking)) {
      foundPaid = true;
      continue;
    }
    // A failed cancel is ignored here; if the order still blocks, the second saveOrder is refused
    // and pay shows that refusal.
    try {
      auto cancelling = cancelOrder(client_, order.tradeNo);
      co_await std::move(cancelling);
    } catch (const std::exception&) {
    }
  }
  if (*alive) services_.refreshOrders();
  if (foundPaid) throw shell::PanelApiException(unfinishedOrderText().toStdString());
  co_return true;
}

QCoro::Task<> CheckoutState::pay() {
  if (submitting_) co_return;
  // Taken before the order exists, this is the price the user saw; payOnce compares the bill with
  // it. With nothing due, no method is required.
  const PriceEstimate before = estimate();
  if (before.due > 0 && !selectedMethod()) {
    host_.showToast(methodMessage(), true);
    co_return;
  }
  auto alive = alive_;
  submitting_ = true;
  notify();
  try {
    auto paying = payOnce(before);
    co_await std::move(paying);
  } catch (const shell::PanelApiException& failure) {
    if (*alive) host_.showToast(QString::fromUtf8(failure.what()), true);
  } catch (const std::exception& failure) {
    if (*alive)
      host_.showToast(pickText(QStringLiteral("支付失败："), QStringLiteral("Payment failed: ")) +
                          QString::fromUtf8(failure.what()).remove(QStringLiteral("Exception: ")),
                      true);
  }
  if (!*alive) co_return;
  submitting_ = false;
  notify();
}

QCoro::Task<> CheckoutState::payOnce(PriceEstimate before) {
  auto alive = alive_;
  // An order kept from an earlier press, for instance after its bill failed to load or the payment
  // stayed pending, is used again instead of saving a second one.
  if (!createdTradeNo_) {
    const QString couponCode = appliedCode_.value_or(QString());
    QString tradeNo;
    std::exception_ptr refusal;
    try {
      auto saving = saveOrder(client_, couponCode, periodKey(), plan_.id);
      tradeNo = co_await std::move(saving);
    } catch (const shell::PanelApiException& failure) {
      if (!blockedByUnpaidOrder(failure)) throw;
      // Stored instead of handled in place, because C++ does not allow co_await inside a catch
      // handler.
      refusal = std::current_exception();
    }
    if (!*alive) co_return;
    if (refusal) {
      auto resolving = resolveUnpaidOrders();
      const bool retry = co_await std::move(resolving);
      if (!*alive) co_return;
      if (!retry) std::rethrow_exception(refusal);
      auto saving = saveOrder(client_, couponCode, periodKey(), plan_.id);
      tradeNo = co_await std::move(saving);
      if (!*alive) co_return;
    }
    createdTradeNo_ = tradeNo;
    bill_.reset();
    services_.refreshOrders();
    notify();
  }
  const QString tradeNo = *createdTradeNo_;
  // The flag is tested first, so createdTradeNo_ is not read after the page is gone. The
  // comparison is also false once the order was forgotten.
  const auto sameOrder = [&] { return *alive && createdTradeNo_ == tradeNo; };

  if (!bill_) {
    auto loading = fetchOrderDetail(client_, tradeNo);
    std::optional<panel::Order> bill;
    try {
      bill = co_await std::move(loading);
    } catch (const std::exception&) {
      // Shown below as a bill that could not be loaded.
    }
    if (!sameOrder()) co_return;
    if (!bill) {
      host_.showToast(
          pickText(QStringLiteral(
                       "订单已创建，但暂时没拿到账单金额。请稍后重试，或到「订单」里继续付款。"),
                   QStringLiteral("The order was created, but its bill could not be loaded. Try "
                                  "again shortly, or continue paying from Orders.")),
          true);
      co_return;
    }
    // Stored before the question, so the page shows the real amounts meanwhile and a later press
    // does not ask about this bill again.
    bill_ = bill;
    notify();
    if (billDiffers(before, *bill)) {
      const std::int64_t fee =
          bill->totalCents > 0 ? methodFee(selectedMethod(), bill->totalCents) : 0;
      auto asking = host_.showBillConfirmation(*bill, fee);
      const bool confirmed = co_await std::move(asking);
      if (!sameOrder()) co_return;
      if (!confirmed) {
        auto cancelling = cancelCreatedOrder();
        co_await std::move(cancelling);
        co_return;
      }
    }
  }

  // Computed again because the bill can differ from the first estimate: with 0 expected and no
  // method chosen, a bill of 500 cents due stops here. The order is kept, so choosing a method and
  // pressing pay continues with it.
  const PriceEstimate settled = estimate();
  const bool somethingToPay = settled.due > 0;
  if (somethingToPay && !selectedMethod()) {
    host_.showToast(methodMessage(), true);
    co_return;
  }
  std::optional<PaymentMethod> method = selectedMethod();
  // Reached without a selection only when nothing is due. The first loaded method then stands in;
  // with no methods at all the id is 0 and the key is "0".
  if (!method && !methods_.empty()) method = methods_.front();
  const std::int64_t methodId = method ? method->id : 0;
  const QString methodKey = method ? method->key() : QString::number(methodId);

  // The payment begun with the earlier method may have gone through already, so this is checked
  // before the user is asked to switch. Declining keeps the order and the earlier started key.
  if (startedKey_ && *startedKey_ != methodKey && somethingToPay) {
    auto checking = isOrderPaid(client_, tradeNo);
    const bool paid = co_await std::move(checking);
    if (!sameOrder()) co_return;
    if (paid) {
      auto finishing = onPaid();
      co_await std::move(finishing);
      co_return;
    }
    auto asking = host_.showConfirmDialog(confirmPaymentSwitch());
    const bool confirmed = co_await std::move(asking);
    if (!sameOrder() || !confirmed) co_return;
  }
  // Set before the checkout request, so the coupon stays locked even if that request fails after
  // reaching the panel.
  startedKey_ = methodKey;
  notify();

  auto checkingOut = checkoutOrder(client_, methodId, tradeNo,
                                   services_.siteBase ? services_.siteBase() : QString());
  const CheckoutResult checkout = co_await std::move(checkingOut);
  if (!sameOrder()) co_return;

  const std::optional<PaymentMethod> selected = selectedMethod();
  PaymentStart start{checkout, tradeNo, settled.amountToPay(), methodKey, {}, {}, {}};
  if (selected) {
    start.methodName = selected->name;
    start.methodPayment = selected->payment;
    start.app = selected->app;
  }
  auto starting = services_.startPayment(std::move(start));
  const PayOutcome outcome = co_await std::move(starting);
  if (!sameOrder()) co_return;
  // Paid and cancelled both forget the order, so the next press creates a new one; cancelled sends
  // no cancel request from here. Pending keeps the order, bill and started key, so the next press
  // checks the same order out again and the coupon stays locked.
  switch (outcome) {
    case PayOutcome::paid: {
      auto finishing = onPaid();
      co_await std::move(finishing);
      break;
    }
    case PayOutcome::cancelled:
      forgetCreatedOrder();
      services_.refreshOrders();
      notify();
      break;
    case PayOutcome::pending:
      break;
  }
}

}  // namespace nerovik::purchase
