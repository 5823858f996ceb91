#include "config/modes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>

#include "common/utils/text.h"

namespace tarsel::config {

namespace {

template <class E, size_t N>
std::optional<E> Lookup(const Value& v,
                        const std::array<std::pair<std::string_view, E>, N>& names) {
  if (v.kind() != Value::Kind::String) return std::nullopt;
  const std::string lower = common::utils::AsciiLower(v.AsString());
  for (const auto& [name, value] : names) {
    if (name == lower) return value;
  }
  return std::nullopt;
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
  auto found = Lookup(v, kModes);
  if (!found) return Error::New("invalid mode");
  value = *found;
  return {};
}
std::string_view TunnelMode::String() const {
  return NameOf(value, kModes, "Unknown");
}

Error LogLevelSetting::UnmarshalValue(const Value& v, std::string_view) {
  if (v.kind() != Value::Kind::String) return Error::New("invalid log-level");
  return value.UnmarshalText(v.AsString());
}

Error FindProcessMode::UnmarshalValue(const Value& v, std::string_view) {
  auto found = Lookup(v, kFindProcess);
  if (!found) return Error::New("invalid find process mode");
  value = *found;
  return {};
}
std::string_view FindProcessMode::String() const {
  return NameOf(value, kFindProcess, "unknown");
}

}  // namespace tarsel::config
