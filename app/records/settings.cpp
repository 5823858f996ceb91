#include "app/records/settings.h"

namespace nerovik::records {

const Profile* Config::CurrentProfile() const {
  if (!currentProfileId) return nullptr;
  for (const auto& profile : profiles) {
    if (profile.id == *currentProfileId) return &profile;
  }
  return nullptr;
}

Config Config::fromJson(const Json& object) {
  return ReadRecord<Config>(object);
}

void MigrateLegacySettings(Json& stored) {
  if (!stored.is_object()) return;
  auto accessControl = stored.find("accessControl");
  if (accessControl == stored.end() || accessControl->is_null()) return;
  if (!accessControl->is_object()) return;
  auto isAccessControl = stored.find("isAccessControl");
  (*accessControl)["enable"] = isAccessControl == stored.end() ? Json(nullptr) : *isAccessControl;
  auto vpnProps = stored.find("vpnProps");
  if (vpnProps == stored.end() || vpnProps->is_null() || !vpnProps->is_object()) return;
  (*vpnProps)["accessControl"] = *accessControl;
}

}  // namespace nerovik::records
