#include "app/state/app_sync_effects.h"

#include "app/storage/delay_cache.h"
#include "app/storage/preferences_store.h"

namespace nerovik::state {

AppSyncEffects::AppSyncEffects(AppGlobalState& global, storage::PreferencesStore& preferences,
                               storage::DelayCache& delays, SyncEffects& others)
    : global_(global), preferences_(preferences), delays_(delays), others_(others) {}

void AppSyncEffects::savePreferences() {
  storage::savePreferences(*global_.config(), preferences_);
}

void AppSyncEffects::loadSavedDelays(const std::optional<std::string>& profileId) {
  if (!profileId) return;
  // The cache loads a profile once; the table it restores into may have been emptied since.
  delays_.loadFor();
  delays_.restoreIntoState();
}

}  // namespace nerovik::state
