#include "tunnel/mode.h"

#include <algorithm>
#include <map>

namespace tarsel::tunnel {

namespace {

const std::map<std::string, TunnelMode, std::less<>> kModes = {
    {"global", Global}, {"rule", Rule}, {"direct", Direct}};
const std::map<std::string, TunnelStatus, std::less<>> kStatuses = {
    {"suspend", Suspend}, {"inner", Inner}, {"running", Running}};

const Error kInvalidMode = Error::New("invalid mode");

}  // namespace

std::string TunnelMode::String() const {
  for (const auto& [name, mode] : kModes) {
    if (mode == *this) return name;
  }
  return "Unknown";
}

Error TunnelMode::UnmarshalText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto it = kModes.find(lower);
  if (it == kModes.end()) return kInvalidMode;
  *this = it->second;
  return {};
}

std::string TunnelStatus::String() const {
  for (const auto& [name, status] : kStatuses) {
    if (status == *this) return name;
  }
  return "Unknown";
}

}  // namespace tarsel::tunnel
