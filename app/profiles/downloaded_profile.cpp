/*
 * Merges a finished download into a copy of the app's current profile of the same id; the list
 * itself is not changed.
 */
#include "app/profiles/downloaded_profile.h"

namespace nerovik::profiles {

records::Profile ontoCurrentProfile(const std::vector<records::Profile>& current,
                                    records::Profile downloaded) {
  for (const records::Profile& profile : current) {
    if (profile.id != downloaded.id) continue;
    // Starting from the current profile, a field not assigned below keeps its present value.
    records::Profile merged = profile;
    merged.label = std::move(downloaded.label);
    merged.url = std::move(downloaded.url);
    merged.lastUpdateDate = downloaded.lastUpdateDate;
    merged.subscriptionInfo = downloaded.subscriptionInfo;
    merged.isUpdating = false;
    return merged;
  }
  return downloaded;
}

}  // namespace nerovik::profiles
