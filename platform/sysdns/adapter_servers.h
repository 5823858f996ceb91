#pragma once
// Which DNS servers of the network adapters Windows reports are used: kept apart from the
// Windows call so that the rules are the same everywhere and can be tested on any system.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::sysdns {

struct AdapterDnsServer {
  int family = 0;                   // 4, 6, or 0 for an address of another kind
  std::array<uint8_t, 16> bytes{};  // an IPv4 address in the first four
  uint32_t scope_id = 0;            // IPv6 only
};

struct Adapter {
  bool up = false;
  bool has_gateway = false;
  std::vector<AdapterDnsServer> dns;
};

// The servers of the adapters that are up and have a gateway, in the order given, each once;
// without the deprecated site-local defaults (fec0::/16) Windows fills in; an IPv6 address
// with a scope id other than 0 carries it as its zone ("fe80::1%12").
std::vector<std::string> AdapterServers(const std::vector<Adapter>& adapters);

}  // namespace platform::sysdns
