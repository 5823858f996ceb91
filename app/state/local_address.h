#pragma once

#include <string>
#include <vector>

namespace nerovik::state {

// One network interface as the system lists it, its addresses as text.
struct InterfaceAddresses {
  std::string name;
  std::vector<std::string> addresses;
};

// The address shown as this computer's local address: from the first interface that has one,
// Wi-Fi and wired interfaces ("wlan", "wi-fi", "en0", "eth0") first and among equals those with
// an IPv4 address, its first IPv4 address, else its first address; "" when none has any.
std::string localIpAddress(std::vector<InterfaceAddresses> interfaces);

// The computer's interfaces that are up, by the name the system shows the user, without
// loopback and link-local addresses.
std::vector<InterfaceAddresses> systemInterfaceAddresses();

}  // namespace nerovik::state
