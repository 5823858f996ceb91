#pragma once

#include <cstdint>
#include <string_view>

namespace platform::loopback_proxy {

// True when a system-proxy server text points at the core's mixed port on this machine and at
// nothing else. The text is one "host:port" or a list of them separated by ";", each possibly
// with a protocol ("http=127.0.0.1:7890;https=127.0.0.1:7890") or a scheme ("http://");
// every entry must name a loopback host (127.0.0.0/8, "localhost" in any case, ::1 as "[::1]")
// with exactly `mixedPort`. An entry for another host or port, or without a port, is another
// program's setting and makes the answer false; so does `mixedPort` 0.
bool PointsAtLoopback(std::string_view proxyServer, std::uint16_t mixedPort);

// Called when the log-on session ends: turns the user's system proxy off when it is on and points
// at the core's mixed port `mixedPort` on this machine, so nothing is left pointing at a core that
// no longer runs, while another program's loopback proxy stays on. `mixedPort` 0 (the application
// has not pointed the system proxy at the core) changes nothing. Keeps no state and does nothing
// once the proxy is off.
void ResetLoopbackProxy(std::uint16_t mixedPort);

}  // namespace platform::loopback_proxy
