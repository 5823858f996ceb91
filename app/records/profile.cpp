#include "app/records/profile.h"

namespace nerovik::records {

SubscriptionInfo SubscriptionInfo::FromCoreJson(const Json& object) {
  if (!object.is_object()) FailRead("SubscriptionInfo: expected an object");
  SubscriptionInfo info;
  auto take = [&](const char* key, std::int64_t& out) {
    auto it = object.find(key);
    if (it != object.end() && !it->is_null()) out = ReadInteger(*it);
  };
  take("Upload", info.upload);
  take("Download", info.download);
  take("Total", info.total);
  take("Expire", info.expire);
  return info;
}

std::vector<std::string> OverrideData::RuleValues() const {
  if (!enable) return {};
  const auto& rules =
      rule.type == OverrideRuleType::override ? rule.overrideRules : rule.addedRules;
  std::vector<std::string> values;
  for (const auto& r : rules)
    values.push_back(r.value);
  return values;
}

}  // namespace nerovik::records
