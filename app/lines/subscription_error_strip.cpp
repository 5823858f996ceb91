#include "app/lines/subscription_error_strip.h"

#include "app/lines/screen_action.h"
#include "app/shell/classify_error.h"

namespace nerovik::lines {

std::optional<QString> subscriptionStripText(const std::optional<QString>& importError,
                                             bool accountMissing,
                                             const std::optional<QString>& accountError) {
  std::optional<QString> raw = importError;
  if (!raw && accountMissing) raw = accountError;
  if (!raw || raw->trimmed().isEmpty()) return std::nullopt;
  // Not logged: the failure was logged where it happened, and the strip words it on each change.
  return shell::classifyError(*raw, shell::NvErrorStage::subscription, false).message();
}

SubscriptionErrorStrip::SubscriptionErrorStrip(LinesHost& host, QObject* parent)
    : QObject(parent), refresh_(host) {
  refresh_.setOnChanged([this] { emit changed(); });
}

void SubscriptionErrorStrip::setErrors(std::optional<QString> importError, bool accountMissing,
                                       std::optional<QString> accountError) {
  importError_ = std::move(importError);
  accountMissing_ = accountMissing;
  accountError_ = std::move(accountError);
  update();
}

void SubscriptionErrorStrip::update() {
  auto next = subscriptionStripText(importError_, accountMissing_, accountError_);
  if (next == text_) return;
  text_ = std::move(next);
  emit changed();
}

void SubscriptionErrorStrip::languageChanged() {
  text_ = subscriptionStripText(importError_, accountMissing_, accountError_);
  emit changed();
}

void SubscriptionErrorStrip::retry() {
  if (refresh_.refreshing()) return;
  runScreenAction(refresh_.refreshSubscription(), QStringLiteral("subscription retry"));
}

}  // namespace nerovik::lines
