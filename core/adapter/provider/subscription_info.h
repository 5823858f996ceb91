#pragma once
// SubscriptionInfo: the traffic and expiry figures a subscription service sends in the
// "subscription-userinfo" field of its answers, e.g. "upload=1024; download=2048;
// total=10737418240; expire=1700000000".
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarsel::adapter::provider {

struct SubscriptionInfo {
  int64_t Upload = 0;
  int64_t Download = 0;
  int64_t Total = 0;
  int64_t Expire = 0;

  friend bool operator==(const SubscriptionInfo&, const SubscriptionInfo&) = default;
};

// Case and spaces do not matter; a value is an integer or a floating-point number (cut toward
// zero). A value that is neither is logged and skipped; unknown keys are ignored.
SubscriptionInfo NewSubscriptionInfo(std::string_view text);

// {"Upload", "Download", "Total", "Expire"}
void to_json(nlohmann::ordered_json& j, const SubscriptionInfo& info);

}  // namespace tarsel::adapter::provider
