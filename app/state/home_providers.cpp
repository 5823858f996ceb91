/*
 * Wires the home screen's computed values to the app-wide providers: each lists the providers that
 * trigger it and a function that reads them. connectState also depends on ready, which the class
 * declares first so that it is built first.
 */
#include "app/state/home_providers.h"

namespace nerovik::state {

HomeProviders::HomeProviders(AppProviders& app)
    : ready("readyProvider", {&app.init}, [&app] { return app.init.value(); }),
      connectState("connectionStateProvider", {&app.connectionInfo, &app.connecting, &ready},
                   [&app, this] {
                     // ready is reached through this, so the object must stay at one address.
                     return connectionState(app.connectionInfo.value(), app.connecting.value(),
                                            ready.value());
                   }),
      // The VPN settings recompute it too, though no field of it comes from them.
      quickSettings("quickSettingsProvider",
                    {&app.patchDraylConfig, &app.networkSetting, &app.appSetting, &app.themeSetting,
                     &app.vpnSetting},
                    [&app] {
                      return quickSettingsOf(app.patchDraylConfig.value(),
                                             app.networkSetting.value(), app.appSetting.value(),
                                             app.themeSetting.value());
                    }) {}

}  // namespace nerovik::state
