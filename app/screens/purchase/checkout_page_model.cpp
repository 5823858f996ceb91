#include "app/screens/purchase/checkout_page_model.h"

#include <QDateTime>

#include "app/panel/plan_dates.h"
#include "app/panel/plan_status.h"
#include "app/screens/purchase/checkout_texts.h"
#include "app/screens/purchase/payment_methods.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

CheckoutPageModel::CheckoutPageModel(Make make, std::function<void()> close, bool wide,
                                     Subscription subscription, QObject* parent)
    : QObject(parent),
      state_(make([this] { emit changed(); })),
      close_(std::move(close)),
      wide_(wide),
      subscription_(std::move(subscription)) {}

CheckoutPageModel::~CheckoutPageModel() = default;

std::optional<panel::UserSubscription> CheckoutPageModel::currentSubscription() const {
  return subscription_ ? subscription_() : std::nullopt;
}

bool CheckoutPageModel::subscriptionLive(const panel::UserSubscription& subscription) const {
  return !panel::isExpired(subscription, QDateTime::currentDateTimeUtc());
}

QString CheckoutPageModel::title() const {
  const QString& name = state_->plan().name;
  return pickText(name + QStringLiteral("套餐"), name + QStringLiteral(" plan"));
}

QString CheckoutPageModel::periodText() const {
  const panel::PlanPeriod period = state_->price().period;
  const int months = periodMonths(period);
  if (months < 1) return periodLabel(period);
  return periodLabel(period) + QStringLiteral(" · ") + monthCountText(months);
}

QVariantList CheckoutPageModel::facts() const {
  const panel::Plan& plan = state_->plan();
  const auto fact = [](QString label, QString value) {
    return QVariantMap{{"label", std::move(label)}, {"value", std::move(value)}};
  };
  QVariantList facts;
  facts.append(
      fact(pickText(QStringLiteral("流量"), QStringLiteral("Traffic")),
           plan.transferEnable < 1
               ? pickText(QStringLiteral("不限流量"), QStringLiteral("Unlimited traffic"))
               : pickText(QStringLiteral("每月 ") + trafficText(plan.transferEnable),
                          trafficText(plan.transferEnable) + QStringLiteral(" per month"))));
  if (plan.deviceLimit > 0)
    facts.append(fact(pickText(QStringLiteral("设备"), QStringLiteral("Devices")),
                      QString::number(plan.deviceLimit) +
                          pickText(QStringLiteral(" 台同时在线"), QStringLiteral(" at once"))));
  const bool reset = state_->price().period == panel::PlanPeriod::resetPrice;
  const auto subscription = currentSubscription();
  QString starts;
  if (subscription && subscription->planId == plan.id && subscriptionLive(*subscription) &&
      subscription->expiredAt && !reset) {
    const QString date = panel::formatLongDate(subscription->expiredAt->toLocalTime().date());
    starts = pickText(QStringLiteral("接在 ") + date + QStringLiteral(" 之后"),
                      QStringLiteral("After ") + date);
  } else if (reset) {
    starts =
        pickText(QStringLiteral("付款后立即重置"), QStringLiteral("Reset right after payment"));
  } else {
    starts = pickText(QStringLiteral("付款后生效"), QStringLiteral("Starts after payment"));
  }
  facts.append(fact(pickText(QStringLiteral("生效"), QStringLiteral("Starts")), starts));
  return facts;
}

QString CheckoutPageModel::planChangeNote() const {
  if (state_->bill()) return {};
  const auto subscription = currentSubscription();
  if (!subscription || subscription->planId <= 0 || !subscriptionLive(*subscription) ||
      subscription->planId == state_->plan().id ||
      state_->price().period == panel::PlanPeriod::resetPrice)
    return {};
  return pickText(QStringLiteral("更换套餐时，当前套餐剩余价值会在下单时折抵，以确认时显示为准。"),
                  QStringLiteral("When changing plans, your current plan's remaining value is "
                                 "credited when the order is placed; the amount shown at "
                                 "confirmation is final."));
}

QString CheckoutPageModel::methodSection() const {
  if (state_->methodsLoading()) return QStringLiteral("loading");
  if (!due()) return QStringLiteral("balance");
  if (state_->methodsFailed()) return QStringLiteral("failed");
  if (state_->methods().empty()) return QStringLiteral("empty");
  return QStringLiteral("list");
}

bool CheckoutPageModel::couponEditable() const {
  return !state_->appliedCoupon() && !state_->submitting() && !state_->couponBusy() &&
         !state_->startedMethodKey();
}

bool CheckoutPageModel::removeShown() const {
  return state_->appliedCoupon() && !state_->startedMethodKey();
}

bool CheckoutPageModel::removeEnabled() const {
  return !state_->submitting() && !state_->couponBusy();
}

QString CheckoutPageModel::couponButton() const {
  return state_->appliedCoupon() ? pickText(QStringLiteral("已使用"), QStringLiteral("Used"))
                                 : pickText(QStringLiteral("使用"), QStringLiteral("Apply"));
}

bool CheckoutPageModel::couponButtonEnabled() const {
  return !state_->appliedCoupon() && !state_->submitting();
}

QVariantList CheckoutPageModel::methods() const {
  QVariantList methods;
  const std::optional<QString>& selected = state_->selectedMethodKey();
  for (const PaymentMethod& method : state_->methods()) {
    methods.append(QVariantMap{{"key", method.key()},
                               {"name", method.name},
                               {"subtitle", methodSubtitle(method, wide_)},
                               {"icon", methodIconName(method)},
                               {"selected", selected && *selected == method.key()}});
  }
  return methods;
}

QString CheckoutPageModel::appliedCoupon() const {
  const std::optional<Coupon>& coupon = state_->appliedCoupon();
  if (!coupon) return {};
  const QString code =
      coupon->code.isEmpty() ? state_->appliedCouponCode().value_or(QString()) : coupon->code;
  return pickText(QStringLiteral("优惠码 "), QStringLiteral("Coupon ")) + code +
         (coupon->name.isEmpty() ? QString() : QStringLiteral(" · ") + coupon->name);
}

QVariantList CheckoutPageModel::rows() const {
  QVariantList rows;
  for (const BillRow& row : checkoutBreakdown(*state_).rows) {
    const char* tone = row.tone == BillRow::Tone::credit  ? "credit"
                       : row.tone == BillRow::Tone::muted ? "muted"
                                                          : "normal";
    rows.append(QVariantMap{
        {"label", row.label}, {"amount", row.amount}, {"tone", QString::fromLatin1(tone)}});
  }
  return rows;
}

QString CheckoutPageModel::struckSubtotal() const {
  return checkoutBreakdown(*state_).struckSubtotal;
}

QString CheckoutPageModel::amountToPay() const {
  return checkoutBreakdown(*state_).amountToPay;
}

QString CheckoutPageModel::payLabel() const {
  return checkoutBreakdown(*state_).payLabel;
}

QVariantMap CheckoutPageModel::texts() const {
  return {{"title", pickText(QStringLiteral("确认订单"), QStringLiteral("Confirm order"))},
          {"method", pickText(QStringLiteral("支付方式"), QStringLiteral("Payment method"))},
          {"coupon", pickText(QStringLiteral("优惠码"), QStringLiteral("Coupon code"))},
          {"removeCoupon", pickText(QStringLiteral("移除优惠码"), QStringLiteral("Remove coupon"))},
          {"total", pickText(QStringLiteral("合计"), QStringLiteral("Total"))},
          {"dueLabel", pickText(QStringLiteral("应付"), QStringLiteral("Due"))},
          {"afterPay", pickText(QStringLiteral("付款后订阅会自动刷新，不用重新导入。"),
                                QStringLiteral("Your subscription refreshes automatically after "
                                               "payment."))},
          {"failed", pickText(QStringLiteral("支付方式加载失败"),
                              QStringLiteral("Could not load payment methods"))},
          {"retry", pickText(QStringLiteral("重试"), QStringLiteral("Retry"))},
          {"noMethods", pickText(QStringLiteral("暂无可用支付方式"),
                                 QStringLiteral("No payment method available"))},
          {"noMethodsLine", pickText(QStringLiteral("请联系客服充值余额后购买"),
                                     QStringLiteral("Please contact support to top up your balance "
                                                    "before buying"))},
          {"balance", pickText(QStringLiteral("账户余额"), QStringLiteral("Balance"))},
          {"balanceLine", pickText(QStringLiteral("余额足够支付本单"),
                                   QStringLiteral("Your balance covers this order"))}};
}

void CheckoutPageModel::selectMethod(const QString& key) {
  state_->selectMethod(key);
}

void CheckoutPageModel::editCoupon(const QString& text) {
  state_->setCouponText(text);
}

void CheckoutPageModel::applyCoupon() {
  state_->applyCoupon();
}

void CheckoutPageModel::removeCoupon() {
  state_->removeCoupon();
}

void CheckoutPageModel::reloadMethods() {
  state_->loadPaymentMethods();
}

void CheckoutPageModel::pay() {
  state_->pay();
}

void CheckoutPageModel::close() {
  close_();
}

}  // namespace nerovik::purchase
