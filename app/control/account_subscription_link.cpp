/*
 * Turns panel session events into profile work through hooks that the constructor installs and the
 * destructor empties. Two of the hooks start coroutines that nobody awaits, so those catch the
 * failures of the work they wait for, while the manual refresh passes failures on to its caller. A
 * shared flag, copied into each hook, tells a late call that the object is gone.
 */
#include "app/control/account_subscription_link.h"

#include "app/control/app_controller.h"
#include "app/panel/panel_notifier.h"
#include "app/profiles/subscription_download.h"
#include "app/profiles/subscription_sync.h"
#include "app/shell/app_log.h"
#include "app/state/app_providers.h"

namespace nerovik::control {
namespace {

profiles::AccountSubscription accountOf(const panel::UserSubscription& subscription) {
  return profiles::AccountSubscription{subscription.planId, subscription.subscribeUrl.toStdString(),
                                       subscription.token.toStdString()};
}

}  // namespace

AccountSubscriptionLink::AccountSubscriptionLink(Parts parts) : parts_(parts) {
  panel::PanelNotifier::Hooks hooks;
  hooks.onSubscriptionRefreshed = [this, alive = alive_](const panel::UserSubscription& next) {
    if (*alive) importQuietly(next);
  };
  hooks.onSignedOut = [this, alive = alive_] {
    if (*alive) clearAfterSignOut();
  };
  hooks.onSubscriptionTokenRestored = [this, alive = alive_](const QString& token) {
    if (*alive) parts_.download.setToken(token);
  };
  parts_.panel.setHooks(std::move(hooks));
}

// The flag drops first: a sign-out still waiting for the profiles to go reads it when it resumes
// and stops there.
AccountSubscriptionLink::~AccountSubscriptionLink() {
  *alive_ = false;
  parts_.panel.setHooks({});
}

// Takes the subscription by value, because the hook does not await the import and its reference
// may end before the import does.
QCoro::Task<> AccountSubscriptionLink::importQuietly(panel::UserSubscription subscription) {
  try {
    auto sync = parts_.sync.syncOfficialProfile(accountOf(subscription));
    co_await std::move(sync);
  } catch (const std::exception&) {
    // The sync logged it and keeps it as its error text.
  }
}

QCoro::Task<> AccountSubscriptionLink::refreshSubscription() {
  if (!parts_.panel.state().subscription) {
    auto refreshing = parts_.panel.refresh();
    co_await std::move(refreshing);
  }
  // Read after the possible refresh, and copied so that the import does not hang on the session's
  // state staying as it is.
  const std::optional<panel::UserSubscription> subscription = parts_.panel.state().subscription;
  if (!subscription) co_return;
  auto sync = importAgain(*subscription);
  co_await std::move(sync);
}

QCoro::Task<> AccountSubscriptionLink::importAgain(const panel::UserSubscription& subscription) {
  return parts_.sync.syncOfficialProfile(accountOf(subscription), false, true);
}

std::optional<QString> AccountSubscriptionLink::subscriptionError() const {
  const auto& text = parts_.providers.subscriptionImportError.value();
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

void AccountSubscriptionLink::setSubscriptionError(const std::optional<QString>& text) {
  parts_.providers.subscriptionImportError.set(text ? std::optional(text->toStdString())
                                                    : std::nullopt);
}

QCoro::Task<> AccountSubscriptionLink::clearAfterSignOut() {
  // A copy in the coroutine's own frame: after the wait `alive_` itself may be gone with the
  // object.
  const auto alive = alive_;
  setSubscriptionError(std::nullopt);
  // The error text and the token go before the first wait, so neither stays behind when removing
  // the profiles fails.
  parts_.download.setToken(QString());
  try {
    auto removing = parts_.controller.removeAllProfiles();
    co_await std::move(removing);
    if (!*alive) co_return;
    parts_.providers.delayDataSource.set(records::DelayTable{});
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("panel: clear on logout failed: ") +
                       QString::fromUtf8(failure.what()));
  }
}

}  // namespace nerovik::control
