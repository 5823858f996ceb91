/*
 * Translates the phase and error of a PaidActivationState into names, icons and sentences for a
 * view. Nothing is cached: each getter reads the state when asked, and the state's callback
 * becomes the changed() signal that makes the view ask again. The phase decides which texts are
 * empty, so the getters have to agree on it.
 */
#include "app/screens/purchase/paid_activation_model.h"

#include "app/panel/plan_dates.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;
using Phase = PaidActivationState::Phase;

// The callback holds a plain pointer to this model, which is sound because the model owns the
// state. make must return a state, as the getters use it without a test. No check is started here;
// that takes a call to refresh(), through state() or retry().
PaidActivationModel::PaidActivationModel(Make make, std::function<void()> close, QObject* parent)
    : QObject(parent), state_(make([this] { emit changed(); })), close_(std::move(close)) {}

PaidActivationModel::~PaidActivationModel() = default;

// These names are what the view compares with, so they must not be translated or changed alone.
QString PaidActivationModel::phase() const {
  switch (state_->phase()) {
    case Phase::checking:
      return QStringLiteral("checking");
    case Phase::provisioning:
      return QStringLiteral("provisioning");
    case Phase::active:
      return QStringLiteral("active");
    case Phase::failed:
      return QStringLiteral("failed");
  }
  return {};
}

QString PaidActivationModel::phaseLine() const {
  switch (state_->phase()) {
    case Phase::checking:
      return pickText(QStringLiteral("正在刷新订阅…"), QStringLiteral("Refreshing subscription…"));
    case Phase::active: {
      const auto subscription = state_->currentSubscription();
      // A subscription without an expiry gets the sentence without a date.
      if (!subscription || !subscription->expiredAt)
        return pickText(QStringLiteral("订阅已刷新"), QStringLiteral("Subscription refreshed"));
      // Converted to local time before the date is taken, since the day can differ: 20:00 UTC on 5
      // March is already 6 March at UTC+8.
      const QString date = panel::formatLongDate(subscription->expiredAt->toLocalTime().date());
      return pickText(QStringLiteral("订阅已刷新，") + date + QStringLiteral("到期"),
                      QStringLiteral("Subscription refreshed, expires ") + date);
    }
    // Both phases share one line, because the payment went through either way; what went wrong is
    // left to errorLine().
    case Phase::provisioning:
    case Phase::failed:
      return pickText(QStringLiteral("已付款，正在开通，稍后刷新"),
                      QStringLiteral("Paid — your plan is being activated. Refresh in a moment."));
  }
  return {};
}

QString PaidActivationModel::phaseIcon() const {
  switch (state_->phase()) {
    case Phase::checking:
      return {};
    case Phase::active:
      return QStringLiteral("check");
    case Phase::provisioning:
    case Phase::failed:
      return QStringLiteral("schedule");
  }
  return {};
}

QString PaidActivationModel::planLine() const {
  if (state_->phase() != Phase::active) return {};
  const auto subscription = state_->currentSubscription();
  // Without a subscription, or with a plan number below 1, there is no plan to name, so a general
  // text is used.
  if (!subscription || subscription->planId < 1)
    return pickText(QStringLiteral("套餐生效"), QStringLiteral("Plan active"));
  return pickText(subscription->planName + QStringLiteral("套餐已生效"),
                  subscription->planName + QStringLiteral(" plan is active"));
}

// Not tied to failed: an active or provisioning phase can carry an error too. It is empty while
// checking, as refresh() clears the error first.
QString PaidActivationModel::errorLine() const {
  const auto& error = state_->errorText();
  if (!error) return {};
  return pickText(QStringLiteral("刷新订阅失败："),
                  QStringLiteral("Couldn't refresh the subscription: ")) +
         *error;
}

// The property is CONSTANT and has no change signal, so nothing that depends on the phase belongs
// here.
QVariantMap PaidActivationModel::texts() const {
  return {{"title", pickText(QStringLiteral("付款成功"), QStringLiteral("Payment successful"))},
          {"retry", pickText(QStringLiteral("重试"), QStringLiteral("Retry"))},
          {"home", pickText(QStringLiteral("回到首页"), QStringLiteral("Back to home"))}};
}

}  // namespace nerovik::purchase
