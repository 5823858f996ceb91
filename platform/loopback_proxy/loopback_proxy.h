#pragma once

#include <string_view>

namespace platform::loopback_proxy {

// True when a system-proxy server text points at this machine: it mentions "127.0.0.1" or
// "localhost" anywhere, compared without regard to case ("LOCALHOST:7890", per-protocol lists).
bool PointsAtLoopback(std::string_view proxyServer);

// Called when the log-on session ends: turns the user's system proxy off when it is on and points
// at this machine, so nothing is left pointing at a core that no longer runs. Keeps no state and
// does nothing once the proxy is off.
void ResetLoopbackProxy();

}  // namespace platform::loopback_proxy
