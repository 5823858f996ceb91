#include "platform/vpnservice/vpn_service.h"

namespace nerovik::platform::vpnservice {

// Both desktop systems: the application starts NerovikCore as a process, and no VPN service
// loads the engine.
std::unique_ptr<VpnServiceChannel> OpenVpnServiceChannel() {
  return nullptr;
}
std::shared_ptr<MainContextPort> LookupPortByName(const std::string&) {
  return nullptr;
}

}  // namespace nerovik::platform::vpnservice
