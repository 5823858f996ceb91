#include "log/level.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

namespace tarsel::log {
namespace {

constexpr std::array<const char*, 5> kLevelTexts{"debug", "info", "warning", "error", "silent"};

const std::map<std::string, int32_t, std::less<>>& LevelTable() {
  static const std::map<std::string, int32_t, std::less<>> table = [] {
    std::map<std::string, int32_t, std::less<>> t;
    for (size_t i = 0; i < kLevelTexts.size(); ++i)
      t.emplace(kLevelTexts[i], i);
    return t;
  }();
  return table;
}

}  // namespace

std::string LogLevel::String() const {
  if (value_ < 0 || value_ >= static_cast<int32_t>(kLevelTexts.size())) return "unknown";
  return kLevelTexts[value_];
}

Error LogLevel::UnmarshalText(std::string_view text) {
  static const Error kInvalid = Error::New("invalid log-level");
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto& table = LevelTable();
  auto it = table.find(lower);
  if (it == table.end()) return kInvalid;
  value_ = it->second;
  return {};
}

void to_json(nlohmann::json& j, LogLevel level) {
  j = level.String();
}
void to_json(nlohmann::ordered_json& j, LogLevel level) {
  j = level.String();
}

}  // namespace tarsel::log
