#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/core_config.h"
#include "app/records/profile.h"
#include "app/records/settings_parts.h"

namespace nerovik::records {

// All user settings: one JSON object under the preferences key "config".
struct Config {
  static constexpr const char* kName = "Config";
  AppSettingProps appSetting;
  std::vector<Profile> profiles;
  std::optional<std::string> currentProfileId;
  bool overrideDns = false;
  NetworkProps networkProps;
  VpnProps vpnProps;
  ThemeProps themeProps = ThemeProps::Default();
  ProxiesStyle proxiesStyle;
  WindowProps windowProps;
  DraylConfig patchDraylConfig;
  ScriptProps scriptProps;

  // The first profile whose id is currentProfileId; none when there is none.
  const Profile* CurrentProfile() const;

  static Config fromJson(const Json& object);
  Json toJson() const;
};
inline auto Fields(const Config*) {
  return std::make_tuple(
      MakeField("appSetting", &Config::appSetting), MakeField("profiles", &Config::profiles),
      MakeField("currentProfileId", &Config::currentProfileId),
      MakeField("overrideDns", &Config::overrideDns),
      MakeField("networkProps", &Config::networkProps), MakeField("vpnProps", &Config::vpnProps),
      MakeField("themeProps", &Config::themeProps, Read::lenient),
      MakeField("proxiesStyle", &Config::proxiesStyle),
      MakeField("windowProps", &Config::windowProps),
      MakeField("patchDraylConfig", &Config::patchDraylConfig),
      MakeField("scriptProps", &Config::scriptProps));
}
inline Json Config::toJson() const {
  return WriteRecord(*this);
}

// Moves the access-control settings that older versions kept at the top level ("accessControl"
// with "isAccessControl") into "vpnProps", in place. Failures are ignored; changes already made
// stay.
void MigrateLegacySettings(Json& stored);

}  // namespace nerovik::records
