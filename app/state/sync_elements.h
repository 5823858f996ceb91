#pragma once

#include <memory>

#include "app/records/enum.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/state/debouncer.h"
#include "app/state/subscription.h"
#include "app/state/sync_effects.h"

// The objects the root owns that turn changes of the app-wide state into effects. Each listens
// from its creation (never firing at that moment) until it is destroyed, and acts only when the
// previous and the next value differ by value, so a new but equal record causes nothing.
namespace nerovik::state {

// The application's lifecycle states, as the platform reports them.
NV_ENUM(AppLifecycleState, "AppLifecycleState", detached, resumed, inactive, hidden, paused)

// Saves the settings 600 ms after the last of a burst of changes, at once when the app is paused
// or detached, and keeps the system DNS in step with TUN.
class SettingsSync {
 public:
  SettingsSync(AppProviders& providers, Debouncer& debouncer, SyncEffects& effects);
  void onLifecycleChanged(AppLifecycleState state);

 private:
  SyncEffects& effects_;
  Subscription config_;
  Subscription systemDns_;
};

// Sends the core its state, its update parameters and the log stream switch, and re-applies the
// profile when what it is built from changes.
class CoreSync {
 public:
  CoreSync(AppProviders& providers, AppGlobalState& global, Debouncer& debouncer,
           SyncEffects& effects);

 private:
  void onNeedSetupChanged();

  AppProviders& providers_;
  AppGlobalState& global_;
  SyncEffects& effects_;
  Subscription needSetup_;
  Subscription coreState_;
  Subscription updateParams_;
  Subscription openLogs_;
};

// Rebuilds the tray menu when what it shows changes.
class TraySync {
 public:
  TraySync(AppProviders& providers, AppGlobalState& global, SyncEffects& effects);

 private:
  Subscription trayState_;
};

// Keeps the autostart entry in step with its setting; when the system refuses, puts the setting
// back and counts the failure (the shell tells the user).
class WindowSync {
 public:
  WindowSync(AppProviders& providers, Debouncer& debouncer, SyncEffects& effects);
  ~WindowSync();

 private:
  Subscription autoLaunch_;
  // Cleared on destruction: an autostart check finishing later leaves the setting alone.
  std::shared_ptr<bool> present_ = std::make_shared<bool>(true);
};

}  // namespace nerovik::state
