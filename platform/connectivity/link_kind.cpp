#include "platform/connectivity/link_kind.h"

#include <net/if_arp.h>

#include <algorithm>
#include <array>
#include <string_view>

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

std::optional<ConnectionType> ClassifyLink(const LinkFacts& facts) {
  if (facts.hardware_type == ARPHRD_LOOPBACK) return std::nullopt;
  // Tunnels that VPN programs create: their traffic leaves through another link.
  constexpr std::array<std::string_view, 4> kVpnDrivers{"tun", "wireguard", "ppp", "ipsec"};
  const bool vpn_driver =
      std::find(kVpnDrivers.begin(), kVpnDrivers.end(), facts.driver_kind) != kVpnDrivers.end();
  if (facts.tun || vpn_driver || facts.hardware_type == ARPHRD_PPP ||
      facts.hardware_type == ARPHRD_NONE)
    return ConnectionType::vpn;
  if (facts.wireless) return ConnectionType::wifi;
  if (facts.hardware_type == ARPHRD_ETHER) return ConnectionType::ethernet;
  if (facts.hardware_type == ARPHRD_RAWIP) return ConnectionType::mobile;
  return ConnectionType::other;
}

ConnectionTypes NormalizeTypes(ConnectionTypes types) {
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  if (types.size() > 1) std::erase(types, ConnectionType::none);
  if (types.empty()) types.push_back(ConnectionType::none);
  return types;
}

}  // namespace platform::connectivity
