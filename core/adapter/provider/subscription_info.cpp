#include "adapter/provider/subscription_info.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "log/log.h"

namespace tarsel::adapter::provider {

namespace {

std::optional<int64_t> ParseValue(const std::string& value) {
  int64_t whole = 0;
  const char* end = value.data() + value.size();
  auto [at, ec] = std::from_chars(value.data(), end, whole);
  if (ec == std::errc() && at == end && !value.empty()) return whole;
  // strtod reads "1.5e3", "inf" and hexadecimal floats as the float parser of the service's
  // own tools does; the whole text must be taken.
  char* stop = nullptr;
  const double d = std::strtod(value.c_str(), &stop);
  if (value.empty() || stop != value.c_str() + value.size() || std::isnan(d)) return std::nullopt;
  const double cut = std::trunc(d);
  if (cut >= 9.223372036854775807e18) return INT64_MAX;
  if (cut <= -9.223372036854775808e18) return INT64_MIN;
  return static_cast<int64_t>(cut);
}

}  // namespace

SubscriptionInfo NewSubscriptionInfo(std::string_view text) {
  std::string cleaned;
  for (char c : text) {
    if (c != ' ') cleaned.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  SubscriptionInfo info;
  size_t start = 0;
  while (start <= cleaned.size()) {
    size_t end = cleaned.find(';', start);
    if (end == std::string::npos) end = cleaned.size();
    const std::string piece = cleaned.substr(start, end - start);
    start = end + 1;
    const size_t eq = piece.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = piece.substr(0, eq);
    const std::string value = piece.substr(eq + 1);
    std::optional<int64_t> number = ParseValue(value);
    if (!number) {
      log::Warnln("[Provider] get subscription-userinfo: %s",
                  "failed to parse value '" + value + "'");
      continue;
    }
    if (key == "upload") info.Upload = *number;
    if (key == "download") info.Download = *number;
    if (key == "total") info.Total = *number;
    if (key == "expire") info.Expire = *number;
  }
  return info;
}

void to_json(nlohmann::ordered_json& j, const SubscriptionInfo& info) {
  j = nlohmann::ordered_json{{"Upload", info.Upload},
                             {"Download", info.Download},
                             {"Total", info.Total},
                             {"Expire", info.Expire}};
}

}  // namespace tarsel::adapter::provider
