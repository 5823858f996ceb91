#pragma once

#include <qcoro/qcorotask.h>
#include <chrono>
#include <functional>

#include "app/state/subscription.h"

// What the app-level schedule and the account actions ask of the panel, bootstrap configuration
// and update code. Those parts implement these; every operation guards itself against
// overlapping runs and reports its own failures, so callers only start them.
namespace nerovik::state {

class PanelOperations {
 public:
  virtual ~PanelOperations() = default;
  // Restores the sign-in state from the stored sign-in data and the cached user and subscription.
  virtual QCoro::Task<> restoreSignIn() = 0;
  // Refreshes the panel data silently when signed in and the last refresh is `maxAge` or older.
  virtual QCoro::Task<> refreshIfStale(std::chrono::seconds maxAge) = 0;
  // Marks the pop-up notice, notices, plans and orders for reloading when signed in.
  virtual void refreshPanelLists() = 0;
  // Ends the server session (bounded in time) and signs out locally whatever the server says.
  virtual QCoro::Task<> signOut() = 0;
};

class RemoteConfigOperations {
 public:
  virtual ~RemoteConfigOperations() = default;
  // Fetches the bootstrap configuration unless the last fetch is younger than `maxAge`.
  virtual QCoro::Task<> refreshIfOlderThan(std::chrono::seconds maxAge) = 0;
  // Calls `delivered` for every configuration fetched from now on, until the subscription ends.
  [[nodiscard]] virtual Subscription onConfigDelivered(std::function<void()> delivered) = 0;
};

class UpdateOperations {
 public:
  virtual ~UpdateOperations() = default;
  // The check the subscription controller runs after it refreshed the official profile.
  virtual void setSilentUpdateCheck(std::function<void()> check) = 0;
  // Checks for a new app version without a new fetch of the bootstrap configuration and without
  // messages about the outcome; does nothing while the window has no navigator.
  virtual QCoro::Task<> checkForUpdateSilently() = 0;
  // The once-a-day check of the official profile when signed in; with `refreshPanelFirst`, after
  // a silent panel refresh.
  virtual QCoro::Task<> dailySubscriptionRefresh(bool refreshPanelFirst) = 0;
};

}  // namespace nerovik::state
