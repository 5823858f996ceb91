/*
 * Builds the refresh operations from the app's services and hands them to the schedule that uses
 * them.
 */
#include "app/control/app_refresh_wiring.h"

#include "app/control/app_services.h"

namespace nerovik::control {

// Members initialise in the header's declaration order, not this list's, so schedule_ must stay
// declared after the three operations passed to it.
AppRefreshWiring::AppRefreshWiring(AppServices& services, std::function<void()> silentCheck)
    : panel_(services.panelSession, services.panelLists, &services.remoteConfig),
      remoteConfig_(services.remoteConfig),
      updates_({services.panelSession, services.panelLists, services.subscriptionSync,
                std::move(silentCheck)}),
      schedule_(panel_, remoteConfig_, updates_) {}

}  // namespace nerovik::control
