#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/records/enums.h"
#include "app/records/record.h"

namespace nerovik::records {

// What a subscription reports about its usage. Stored with lower-case keys; the core sends the
// same record with capitalised keys (FromCoreJson).
struct SubscriptionInfo {
  static constexpr const char* kName = "SubscriptionInfo";
  std::int64_t upload = 0;
  std::int64_t download = 0;
  std::int64_t total = 0;
  std::int64_t expire = 0;

  static SubscriptionInfo FromCoreJson(const Json& object);
};
inline auto Fields(const SubscriptionInfo*) {
  return std::make_tuple(MakeField("upload", &SubscriptionInfo::upload),
                         MakeField("download", &SubscriptionInfo::download),
                         MakeField("total", &SubscriptionInfo::total),
                         MakeField("expire", &SubscriptionInfo::expire));
}

// One rule line of an override, in the core's rule syntax.
struct Rule {
  static constexpr const char* kName = "Rule";
  std::string id;
  std::string value;
};
inline auto Fields(const Rule*) {
  return std::make_tuple(MakeField("id", &Rule::id, Read::required),
                         MakeField("value", &Rule::value, Read::required));
}

struct OverrideRule {
  static constexpr const char* kName = "OverrideRule";
  OverrideRuleType type = OverrideRuleType::added;
  std::vector<Rule> overrideRules;
  std::vector<Rule> addedRules;
};
inline auto Fields(const OverrideRule*) {
  return std::make_tuple(MakeField("type", &OverrideRule::type),
                         MakeField("overrideRules", &OverrideRule::overrideRules),
                         MakeField("addedRules", &OverrideRule::addedRules));
}

// The user's rule override of a profile.
struct OverrideData {
  static constexpr const char* kName = "OverrideData";
  bool enable = false;
  OverrideRule rule;

  // The rule lines the override contributes: none when disabled, else the override rules for
  // type "override" and the added rules otherwise.
  std::vector<std::string> RuleValues() const;
};
inline auto Fields(const OverrideData*) {
  return std::make_tuple(MakeField("enable", &OverrideData::enable),
                         MakeField("rule", &OverrideData::rule));
}

// One subscription as the application holds it.
struct Profile {
  static constexpr const char* kName = "Profile";
  std::string id;
  std::optional<std::string> label;
  std::optional<std::string> currentGroupName;
  std::string url;
  std::optional<DateTime> lastUpdateDate;
  Duration autoUpdateDuration{0};
  std::optional<SubscriptionInfo> subscriptionInfo;
  bool autoUpdate = true;
  TextMap selectedMap;
  TextSet unfoldSet;
  OverrideData overrideData;
  bool isUpdating = false;  // in memory only; false in every profile read or made

  ProfileType type() const { return url.empty() ? ProfileType::file : ProfileType::url; }
};
inline auto Fields(const Profile*) {
  return std::make_tuple(
      MakeField("id", &Profile::id, Read::required), MakeField("label", &Profile::label),
      MakeField("currentGroupName", &Profile::currentGroupName), MakeField("url", &Profile::url),
      MakeField("lastUpdateDate", &Profile::lastUpdateDate),
      MakeField("autoUpdateDuration", &Profile::autoUpdateDuration, Read::required),
      MakeField("subscriptionInfo", &Profile::subscriptionInfo),
      MakeField("autoUpdate", &Profile::autoUpdate),
      MakeField("selectedMap", &Profile::selectedMap), MakeField("unfoldSet", &Profile::unfoldSet),
      MakeField("overrideData", &Profile::overrideData),
      MakeField("isUpdating", &Profile::isUpdating, Read::notStored));
}

}  // namespace nerovik::records
