/*
 * Turns the buy dialog's state into texts and rows for the view, and passes the view's actions
 * back to it. Each change in the state emits changed(), which makes the view read the rows, the
 * amount due and the coupon texts again. The dialog ends through done_, with a choice after a
 * successful submit or with none on close.
 */
#include "app/screens/purchase/buy_dialog_model.h"

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

BuyDialogModel::BuyDialogModel(BuyDialogRequest request, BuyDialogState::CheckCoupon check,
                               Done done, QObject* parent)
    : QObject(parent),
      state_(std::move(request), std::move(check), [this] { emit changed(); }),
      done_(std::move(done)) {}

BuyDialogModel::~BuyDialogModel() = default;

QString BuyDialogModel::title() const {
  return pickText(QStringLiteral("购买 "), QStringLiteral("Buy ")) + state_.request().plan.name;
}

QString BuyDialogModel::notice() const {
  if (!state_.onlyResetOffered()) return {};
  return pickText(
      QStringLiteral("当前套餐不支持续费，仅可购买流量重置包。如需继续使用，请选择新套餐。"),
      QStringLiteral("Your current plan can't be renewed; only a traffic reset can be "
                     "bought. To keep using the service, choose a new plan."));
}

// Builds one row for each price in `forSale`, in that order. Reset, one-time and monthly prices
// get a fixed note; the others show their price spread over the period's months. `selected`
// compares periods, so it follows the state after each changed().
QVariantList BuyDialogModel::periods() const {
  QVariantList periods;
  for (const panel::PlanPrice& price : state_.request().forSale) {
    const int months = periodMonths(price.period);
    QString note;
    if (price.period == panel::PlanPeriod::monthPrice)
      note =
          pickText(QStringLiteral("按月付，随时可停"), QStringLiteral("Monthly, cancel anytime"));
    else if (price.period == panel::PlanPeriod::resetPrice)
      note =
          pickText(QStringLiteral("重置本月流量"), QStringLiteral("Resets this month's traffic"));
    else if (price.period == panel::PlanPeriod::onetimePrice)
      note = pickText(QStringLiteral("一次性付费"), QStringLiteral("One-time payment"));
    else
      note = pickText(
          QStringLiteral("折合 ¥") + formatPerMonth(price.cents, months) + QStringLiteral("/月"),
          QStringLiteral("≈ ¥") + formatPerMonth(price.cents, months) + QStringLiteral("/month"));
    // Empty when the period saves nothing against paying monthly, which leaves the row's saving
    // text blank.
    const std::optional<std::int64_t> saving = state_.savingCents(price);
    periods.append(QVariantMap{
        {"key", QString::fromLatin1(panel::periodKey(price.period))},
        {"label", periodLabel(price.period)},
        {"months", months > 1 ? monthCountText(months) : QString()},
        {"price", formatMoney(price.cents)},
        {"note", note},
        {"saving",
         saving ? pickText(QStringLiteral("省 ¥"), QStringLiteral("Save ¥")) + formatMoney(*saving)
                : QString()},
        {"selected", price.period == state_.selected().period}});
  }
  return periods;
}

QString BuyDialogModel::due() const {
  return QStringLiteral("¥") + formatMoney(state_.dueCents(), true);
}

// Derived from the two amounts and not from the coupon's fields, so it agrees with due(): 1500
// cents with 1000 due gives 500 off. A coupon that takes nothing off shows no line.
QString BuyDialogModel::discountLine() const {
  const std::int64_t base = state_.selected().cents;
  const std::int64_t off = base - state_.dueCents();
  if (off < 1) return {};
  return pickText(QStringLiteral("套餐金额"), QStringLiteral("Plan price")) + QStringLiteral(" ¥") +
         formatMoney(base, true) + QStringLiteral(" · ") +
         pickText(QStringLiteral("优惠"), QStringLiteral("Discount")) + QStringLiteral(" -¥") +
         formatMoney(off, true);
}

QVariantMap BuyDialogModel::texts() const {
  return {{"period", pickText(QStringLiteral("付费周期"), QStringLiteral("Billing period"))},
          {"coupon",
           pickText(QStringLiteral("优惠码（选填）"), QStringLiteral("Coupon code (optional)"))},
          {"couponHint", pickText(QStringLiteral("优惠码"), QStringLiteral("Coupon code"))},
          {"check", pickText(QStringLiteral("验证"), QStringLiteral("Check"))},
          {"toPay", pickText(QStringLiteral("应付（下单后结算）"),
                             QStringLiteral("To pay (settled after ordering)"))},
          {"placeOrder", pickText(QStringLiteral("下单"), QStringLiteral("Place order"))},
          {"close", pickText(QStringLiteral("关闭"), QStringLiteral("Close"))}};
}

// The key is the one periods() handed out; an unknown key changes nothing.
void BuyDialogModel::selectPeriod(const QString& key) {
  if (const auto period = periodForKey(key)) state_.selectPeriod(*period);
}

void BuyDialogModel::checkCoupon() {
  state_.checkCoupon();
}

namespace {

// A free coroutine that gets pointers into the model plus a weak handle on its life, because the
// model may be destroyed while submit() waits for a coupon check.
QCoro::Task<> placeAndClose(BuyDialogState* state, std::weak_ptr<bool> alive,
                            BuyDialogModel::Done* done) {
  auto submitting = state->submit();
  std::optional<PurchaseChoice> choice = co_await std::move(submitting);
  // The life check comes first, since `done` points into the model. Without a choice the dialog
  // stays open, so a coupon error can be read and corrected.
  if (alive.expired() || !choice) co_return;
  (*done)(std::move(choice));
}

}  // namespace

// Nobody waits for the task; it runs on by itself and reports through done_.
void BuyDialogModel::placeOrder() {
  placeAndClose(&state_, alive_, &done_);
}

void BuyDialogModel::close() {
  done_(std::nullopt);
}

}  // namespace nerovik::purchase
