/*
 * Carries out the schedule's requests by calling the panel session and the official sync in turn,
 * and drops the line rates when an import may have changed them.
 */
#include "app/control/app_update_operations.h"

#include "app/panel/panel_lists.h"
#include "app/panel/panel_notifier.h"
#include "app/profiles/subscription_sync.h"

namespace nerovik::control {

void AppUpdateOperations::setSilentUpdateCheck(std::function<void()> check) {
  parts_.subscriptionSync.setOnRejected(std::move(check));
}

QCoro::Task<> AppUpdateOperations::checkForUpdateSilently() {
  if (parts_.silentCheck) parts_.silentCheck();
  co_return;
}

QCoro::Task<> AppUpdateOperations::dailySubscriptionRefresh(bool refreshPanelFirst) {
  // Any status but loggedIn, including a session not restored yet, ends the run before a request
  // is made.
  if (parts_.session.state().status != records::AuthStatus::loggedIn) co_return;
  if (refreshPanelFirst) {
    auto refreshing = parts_.session.refresh(/*silent=*/true);
    co_await std::move(refreshing);
  }
  auto checking = parts_.subscriptionSync.dailyCheck();
  const bool imported = co_await std::move(checking);
  if (imported) parts_.lists.serverRates().invalidate();
}

}  // namespace nerovik::control
