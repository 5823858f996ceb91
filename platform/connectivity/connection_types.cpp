/*
 * Names the connection types and brings lists of them into one canonical form, so that two lists
 * can be compared with ==.
 */
#include <algorithm>

#include "platform/connectivity/connectivity.h"

namespace platform::connectivity {

std::string_view ToText(ConnectionType type) {
  switch (type) {
    case ConnectionType::bluetooth:
      return "bluetooth";
    case ConnectionType::wifi:
      return "wifi";
    case ConnectionType::ethernet:
      return "ethernet";
    case ConnectionType::mobile:
      return "mobile";
    case ConnectionType::vpn:
      return "vpn";
    case ConnectionType::satellite:
      return "satellite";
    case ConnectionType::other:
      return "other";
    case ConnectionType::none:
      return "none";
  }
  return "other";
}

ConnectionTypes NormalizeTypes(ConnectionTypes types) {
  // Sorting makes duplicates adjacent, which unique relies on.
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  // {wifi, none, wifi} is {wifi, none} by now and becomes {wifi}; a lone none is kept.
  if (types.size() > 1) std::erase(types, ConnectionType::none);
  if (types.empty()) types.push_back(ConnectionType::none);
  return types;
}

}  // namespace platform::connectivity
