#include "app/screens/purchase/checkout_page_model.h"

#include "app/screens/purchase/checkout_texts.h"
#include "app/screens/purchase/payment_methods.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

CheckoutPageModel::CheckoutPageModel(Make make, std::function<void()> close, bool wide,
                                     QObject* parent)
    : QObject(parent),
      state_(make([this] { emit changed(); })),
      close_(std::move(close)),
      wide_(wide) {}

CheckoutPageModel::~CheckoutPageModel() = default;

QString CheckoutPageModel::periodText() const {
  return periodLabel(state_->price().period);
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
  return {
      {"title", pickText(QStringLiteral("确认订单"), QStringLiteral("Confirm order"))},
      {"method", pickText(QStringLiteral("支付方式"), QStringLiteral("Payment method"))},
      {"coupon", pickText(QStringLiteral("优惠码"), QStringLiteral("Coupon"))},
      {"couponHint", pickText(QStringLiteral("输入优惠码"), QStringLiteral("Enter a coupon code"))},
      {"apply", pickText(QStringLiteral("使用"), QStringLiteral("Apply"))},
      {"remove", pickText(QStringLiteral("移除"), QStringLiteral("Remove"))},
      {"total", pickText(QStringLiteral("实付"), QStringLiteral("Total"))},
      {"noMethods", pickText(QStringLiteral("支付方式加载失败"),
                             QStringLiteral("Payment methods could not be loaded"))},
      {"retry", pickText(QStringLiteral("重试"), QStringLiteral("Retry"))}};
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
