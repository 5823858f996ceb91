#pragma once
// The address form VMess and Mux.Cool write: the port (big-endian), a type byte (1 IPv4,
// 2 domain, 3 IPv6), then the address as in SOCKS (a domain with its length byte first).
#include <cstdint>
#include <vector>

#include "transport/socks5/addr.h"

namespace tarsel::transport::socks5 {

inline constexpr uint8_t kPortFirstIPv4 = 1;
inline constexpr uint8_t kPortFirstDomain = 2;
inline constexpr uint8_t kPortFirstIPv6 = 3;

// Appends `a` in that form; nothing for an address too short to hold a port.
void AppendPortFirst(std::vector<uint8_t>& out, const Addr& a);

}  // namespace tarsel::transport::socks5
