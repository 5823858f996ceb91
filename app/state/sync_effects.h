#pragma once

#include <qcoro/qcorotask.h>
#include <optional>
#include <string>

#include "app/records/core_config.h"

namespace nerovik::state {

// What the sync elements cause outside the app-wide state. The preferences store, the core link,
// the app controller, the tray and the autostart entry implement it; each call starts its work
// and returns (the sync elements never wait for an effect, except the autostart check).
class SyncEffects {
 public:
  virtual ~SyncEffects() = default;

  // Stores AppGlobalState's current settings record under "config".
  virtual void savePreferences() = 0;
  // Sends the core its new state at once.
  virtual void setCoreState(const records::CoreState& state) = 0;
  // Sends the core its update parameters ("updateDraylConfig").
  virtual void updateDraylConfig() = 0;
  // Loads the saved delays of `profileId` into the delay table.
  virtual void loadSavedDelays(const std::optional<std::string>& profileId) = 0;
  // Applies the current profile to the core (logged, errors swallowed).
  virtual void applyProfile() = 0;
  virtual void startLog() = 0;
  virtual void stopLog() = 0;
  virtual void updateTray() = 0;
  // Points the system DNS at the core, or restores it.
  virtual void setSystemDns(bool restore) = 0;
  // Brings the autostart entry into the wanted state; true when it is in that state afterwards.
  virtual QCoro::Task<bool> setAutoLaunch(bool wanted) = 0;
};

}  // namespace nerovik::state
