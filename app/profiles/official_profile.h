#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/records/profile.h"

namespace nerovik::profiles {

// The address of the official profile while the panel's signed route is active.
inline constexpr const char* kOfficialUrl = "official://subscribe";
// The label of the profile that follows the signed-in account.
inline constexpr const char* kOfficialLabel = "Nerovik订阅";

bool isOfficialProfile(const records::Profile& profile);
// A fresh official profile: its id is now in milliseconds since the epoch (app clock).
records::Profile newOfficialProfile(const std::string& url, records::Duration autoUpdateDuration);
// The profile labelled as the official one, else the first with the official or the panel's
// subscription address; none otherwise.
std::optional<records::Profile> findOfficialProfile(const std::vector<records::Profile>& profiles);

// The panel's ordinary subscription address carries the account's token in its query. Profiles
// are stored in the plain preferences, so the address is kept without it and the token (kept in
// the secure store) is put back only for the download.
std::string withoutSubscriptionToken(const std::string& url);
// `url` with its "token" query parameter set to `token`; unchanged when the token is empty.
std::string withSubscriptionToken(const std::string& url, const QString& token);
// The panel's subscription address (path ending in "/api/v1/client/subscribe").
bool isPanelSubscriptionUrl(const std::string& url);

}  // namespace nerovik::profiles
