#include "platform/connectivity/link_kind.h"

#include <net/if_arp.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace platform::connectivity {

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

}  // namespace platform::connectivity
