#pragma once

#include <optional>
#include <string>

#include "app/state/app_global_state.h"
#include "app/state/sync_effects.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::storage {
class DelayCache;
}  // namespace nerovik::storage

namespace nerovik::state {

// The sync elements' effects as the app runs them: the settings go to the preferences store and
// the saved delays come from the delay cache here; the core, tray, system DNS and autostart
// effects go to `others` (the app controller and the desktop integration).
class AppSyncEffects final : public SyncEffects {
 public:
  AppSyncEffects(AppGlobalState& global, storage::PreferencesStore& preferences,
                 storage::DelayCache& delays, SyncEffects& others);

  void savePreferences() override;
  // Loads the current profile's saved delays (once per profile) and puts every one the delay
  // table lacks back into it, also when the table was just emptied for the same profile.
  void loadSavedDelays(const std::optional<std::string>& profileId) override;

  void setCoreState(const records::CoreState& state) override { others_.setCoreState(state); }
  void updateDraylConfig() override { others_.updateDraylConfig(); }
  void applyProfile() override { others_.applyProfile(); }
  void startLog() override { others_.startLog(); }
  void stopLog() override { others_.stopLog(); }
  void updateTray() override { others_.updateTray(); }
  void setSystemDns(bool restore) override { others_.setSystemDns(restore); }
  QCoro::Task<bool> setAutoLaunch(bool wanted) override { return others_.setAutoLaunch(wanted); }

 private:
  AppGlobalState& global_;
  storage::PreferencesStore& preferences_;
  storage::DelayCache& delays_;
  SyncEffects& others_;
};

}  // namespace nerovik::state
