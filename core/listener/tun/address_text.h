#pragma once
// The text a running TUN inbound reports as its address, e.g.
// "Oskel([198.18.0.1/30],[fdfe:dcba:9876::1/126]), mtu: 9000, auto route: true, auto redir:
// false, ip stack: gVisor".
#include <string>

#include "listener/config/tun.h"

namespace tarsel::listener::tun {

inline constexpr char kDeviceNameBase[] = "Oskel";
inline constexpr uint32_t kDefaultMTU = 9000;

// `settings` as completed by the listener (device name filled in). A nonzero file descriptor
// is shown after the name.
std::string AddressText(const config::Tun& settings);

}  // namespace tarsel::listener::tun
