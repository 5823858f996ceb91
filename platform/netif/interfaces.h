#pragma once
// The machine's network interfaces as the system reports them, and binding a socket to one.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::netif {

// One address of an interface: raw bytes (4 or 16) and the prefix length of its mask
// (-1 when the system gave no mask).
struct SystemAddress {
  std::vector<uint8_t> ip;
  int prefix_len = -1;
  uint32_t scope_id = 0;
};

inline constexpr uint32_t kFlagUp = 1;

struct SystemInterface {
  int index = 0;
  int mtu = 0;
  std::string name;
  std::vector<uint8_t> hardware_addr;
  uint32_t flags = 0;  // bit 0: up
  // False when the address list could not be read.
  bool addresses_ok = true;
  std::vector<SystemAddress> addresses;
};

struct InterfaceList {
  std::vector<SystemInterface> interfaces;
  std::string error;  // empty on success
};

// Reads the interface list from the system.
InterfaceList ListInterfaces();

// Replaces ListInterfaces for tests; an empty function restores the system's.
void SetInterfaceListerForTest(std::function<InterfaceList()> lister);

// Address families of the unicast-interface options.
enum class Family { kV4, kV6 };

// Makes the socket send through the interface (`index`, `name`) for `family`.
// Returns 0 or the system error number.
int BindSocketToInterface(intptr_t socket, Family family, int index, const std::string& name);

// Replaces BindSocketToInterface for tests; an empty function restores the system's.
void SetBinderForTest(std::function<int(intptr_t, Family, int, const std::string&)> binder);

}  // namespace platform::netif
