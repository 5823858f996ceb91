#pragma once

#include <QDateTime>
#include <map>
#include <optional>
#include <string>

#include "app/records/profile.h"
#include "app/storage/preferences_file.h"

namespace nerovik::panel {
struct PanelState;
}

namespace nerovik::profiles {

// The daily import is due when there was none, when the clock went back past the last one, or
// once more than 24 hours have passed (exactly 24 hours is not yet due).
bool dueForDailyRefresh(const std::optional<QDateTime>& last, const QDateTime& now);

// The official profile's content is older than 6 hours, or its age is unknown.
bool officialContentStale(const records::Profile& official, const QDateTime& now);

// The key of the signed-in user for per-user records: the uuid, else "m" and the first 24 hex
// digits of the SHA-256 of the trimmed, lower-cased e-mail address; none without either.
std::optional<std::string> panelUserKey(const std::string& uuid, const std::string& email);
// The same for the user signed in to the panel; none while signed out.
std::optional<std::string> signedInUserKey(const panel::PanelState& state);

// When each user's subscription was last imported by the daily refresh, in milliseconds since
// the epoch, kept under "nv_sub_refreshed_at" so that another account has its own day.
class SubscriptionRefreshTimes {
 public:
  explicit SubscriptionRefreshTimes(storage::PreferencesFile* preferences)
      : preferences_(preferences) {}

  // Entries whose value is not a number are skipped; an unreadable record reads as empty.
  std::map<std::string, std::int64_t> load() const;
  std::optional<QDateTime> last(const std::string& userKey) const;
  // Stores now (app clock) for `userKey`; a failure is ignored.
  void record(const std::string& userKey);

 private:
  storage::PreferencesFile* preferences_;
};

}  // namespace nerovik::profiles
