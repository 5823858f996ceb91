/*
 * Holds the buyer's period and optional coupon and turns them into a PurchaseChoice on submit.
 * accepted_ and acceptedCode_ are set and cleared together, and never stand beside an error.
 * Coupon checks are asynchronous: each takes a new serial_, so that a late answer to an older
 * question is ignored, and alive_ tells a resumed coroutine whether the state still exists.
 */
#include "app/screens/purchase/buy_dialog_state.h"

#include <algorithm>
#include <exception>

#include "app/screens/purchase/money.h"
#include "app/screens/purchase/plan_rules.h"
#include "app/screens/purchase/price_estimate.h"
#include "app/shell/app_errors.h"
#include "app/shell/classify_error.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

// selected_ copies from the member because the parameter is already moved from, so request_ has to
// be declared before selected_.
BuyDialogState::BuyDialogState(BuyDialogRequest request, CheckCoupon check,
                               std::function<void()> changed)
    : request_(std::move(request)),
      check_(std::move(check)),
      changed_(std::move(changed)),
      selected_(request_.selected) {}

BuyDialogState::~BuyDialogState() = default;

// Leaves the typed text and serial_ alone and does not notify; callers do that.
void BuyDialogState::clearCoupon() {
  checking_ = false;
  accepted_.reset();
  acceptedCode_.reset();
  error_.reset();
}

// Blanks around an accepted code do not count as a change. Any other text drops the verdict, and
// the new serial makes a running check's answer stale.
void BuyDialogState::editCoupon(const QString& text) {
  couponText_ = text;
  if ((acceptedCode_ || error_ || checking_) &&
      text.trimmed() != acceptedCode_.value_or(QString())) {
    ++serial_;
    clearCoupon();
    notify();
  }
}

void BuyDialogState::selectPeriod(panel::PlanPeriod period) {
  auto found = std::find_if(request_.forSale.begin(), request_.forSale.end(),
                            [period](const panel::PlanPrice& p) { return p.period == period; });
  if (found == request_.forSale.end()) return;
  selected_ = *found;
  notify();
  // A coupon may not fit the new period, so a code that already has a verdict is checked again;
  // one not yet checked waits for the button or submit().
  if (!couponText_.trimmed().isEmpty() && (acceptedCode_ || error_)) checkCoupon();
}

QCoro::Task<> BuyDialogState::checkCoupon() {
  const std::uint64_t serial = ++serial_;
  const QString code = couponText_.trimmed();
  if (code.isEmpty()) {
    clearCoupon();
    notify();
    co_return;
  }
  checking_ = true;
  notify();
  // Kept as a local so that the request, the limits check and the stale test all speak of the same
  // period, whatever is selected meanwhile.
  const panel::PlanPeriod period = selected_.period;
  std::weak_ptr<bool> alive = alive_;
  const auto stale = [this, alive, serial, code, period] {
    // The life check has to come first: the other terms read members through `this`.
    return alive.expired() || serial != serial_ || couponText_.trimmed() != code ||
           selected_.period != period;
  };
  std::optional<Coupon> coupon;
  std::optional<QString> failure;
  try {
    auto checking = check_(code, request_.plan.id, QString::fromLatin1(panel::periodKey(period)));
    coupon = co_await std::move(checking);
  } catch (const shell::PanelApiException& refused) {
    // A refusal by the panel is shown in its own words; other exceptions are worded by
    // userErrorText.
    failure = QString::fromUtf8(refused.what());
  } catch (const std::exception& error) {
    failure = shell::userErrorText(error);
  }
  // Past this point members are touched, even by notify().
  if (alive.expired()) co_return;
  if (!stale()) {
    if (coupon) {
      // A coupon that came back still has to fit this plan and period.
      if (auto mismatch = couponMismatchMessage(*coupon, request_.plan.id, period)) {
        accepted_.reset();
        acceptedCode_.reset();
        error_ = mismatch;
      } else {
        accepted_ = coupon;
        acceptedCode_ = code;
        error_.reset();
      }
    } else {
      accepted_.reset();
      acceptedCode_.reset();
      error_ = failure;
    }
  }
  // Compares only the serial: a check made stale by a new period is still the latest and must end
  // the checking mark, while a superseded one must leave it to its successor.
  if (serial == serial_) checking_ = false;
  notify();
}

// A typed code without a verdict in its favour is checked first, and a failed check gives no
// choice, so an order never silently loses its coupon. A blank code goes straight through.
QCoro::Task<std::optional<PurchaseChoice>> BuyDialogState::submit() {
  std::weak_ptr<bool> alive = alive_;
  if (!couponText_.trimmed().isEmpty() && !acceptedCode_) {
    auto checking = checkCoupon();
    co_await std::move(checking);
    if (alive.expired() || !acceptedCode_) co_return std::nullopt;
  }
  co_return PurchaseChoice{selected_, acceptedCode_, accepted_};
}

std::int64_t BuyDialogState::dueCents() const {
  return accepted_ ? discountedPrice(accepted_, selected_.cents) : selected_.cents;
}

// Type 1 takes off an amount and type 2 a percentage; other types show the name alone. A nameless
// coupon shows its code: SAVE with 500 cents off ends in (-¥5.00).
QString BuyDialogState::couponStatus() const {
  if (!accepted_) return {};
  const QString name =
      !accepted_->name.isEmpty() ? accepted_->name : acceptedCode_.value_or(QString());
  QString discount;
  if (accepted_->type == 1)
    discount = QStringLiteral("-¥") + formatMoney(accepted_->amountOffCents, true);
  else if (accepted_->type == 2)
    discount = u'-' + formatOneDecimal(accepted_->percentOff) + u'%';
  const QString text = shell::pickText(QStringLiteral("已使用「") + name + QStringLiteral("」"),
                                       QStringLiteral("Using “") + name + QStringLiteral("”"));
  return discount.isEmpty() ? text : text + QStringLiteral(" (") + discount + u')';
}

// Compares with the plan's own monthly price, which need not be for sale. At 1000 cents a month,
// three months for 2700 save 1000 * 3 - 2700 = 300. No monthly price, a single month or no gain
// gives nullopt.
std::optional<std::int64_t> BuyDialogState::savingCents(const panel::PlanPrice& price) const {
  const auto monthly = std::find_if(
      request_.plan.prices.begin(), request_.plan.prices.end(),
      [](const panel::PlanPrice& p) { return p.period == panel::PlanPeriod::monthPrice; });
  const int months = periodMonths(price.period);
  if (monthly == request_.plan.prices.end() || monthly->cents <= 0 || months <= 1)
    return std::nullopt;
  const std::int64_t saving = monthly->cents * months - price.cents;
  if (saving < 1) return std::nullopt;
  return saving;
}

// The test for a positive id keeps a buyer without a plan from matching a plan whose id is 0.
bool BuyDialogState::onlyResetOffered() const {
  return !request_.plan.renew && request_.currentPlanId > 0 &&
         request_.plan.id == request_.currentPlanId;
}

}  // namespace nerovik::purchase
