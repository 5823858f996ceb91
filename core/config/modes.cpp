#include "config/modes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "common/utils/text.h"

namespace tarsel::config {

namespace {

// Sets `out` to the value named by the text `v` in any case; `invalid` for anything else.
template <class E, size_t N>
Error SetByName(E& out, const Value& v, const std::array<std::pair<std::string_view, E>, N>& names,
                std::string_view invalid) {
  if (v.kind() == Value::Kind::String) {
    const std::string lower = common::utils::AsciiLower(v.AsString());
    for (const auto& [name, value] : names) {
      if (name != lower) continue;
      out = value;
      return {};
    }
  }
  return Error::New(std::string(invalid));
}

template <class E, size_t N>
std::string_view NameOf(E value, const std::array<std::pair<std::string_view, E>, N>& names,
                        std::string_view unknown) {
  for (const auto& [name, v] : names) {
    if (v == value) return name;
  }
  return unknown;
}

constexpr std::array<std::pair<std::string_view, TunnelModeValue>, 3> kModes = {{
    {"global", TunnelModeValue::Global},
    {"rule", TunnelModeValue::Rule},
    {"direct", TunnelModeValue::Direct},
}};
constexpr std::array<std::pair<std::string_view, FindProcessModeValue>, 3> kFindProcess = {{
    {"always", FindProcessModeValue::Always},
    {"strict", FindProcessModeValue::Strict},
    {"off", FindProcessModeValue::Off},
}};

}  // namespace

Error TunnelMode::UnmarshalValue(const Value& v, std::string_view) {
  return SetByName(value, v, kModes, "invalid mode");
}
std::string_view TunnelMode::String() const {
  return NameOf(value, kModes, "Unknown");
}

Error LogLevelSetting::UnmarshalValue(const Value& v, std::string_view) {
  if (v.kind() != Value::Kind::String) return Error::New("invalid log-level");
  return value.UnmarshalText(v.AsString());
}

Error FindProcessMode::UnmarshalValue(const Value& v, std::string_view) {
  return SetByName(value, v, kFindProcess, "invalid find process mode");
}
std::string_view FindProcessMode::String() const {
  return NameOf(value, kFindProcess, "unknown");
}

}  // namespace tarsel::config
