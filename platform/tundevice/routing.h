#pragma once
// The routing of the TUN device: its addresses, the routes of its own table and the rules that
// send the machine's traffic to that table. Rules outlive a crashed process (addresses and
// routes go with the device), so `RemoveRules` is run before a device is configured as well as
// after it is closed.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::tundevice {

struct IpPrefix {
  std::vector<uint8_t> address;  // 4 or 16 bytes
  int bits = 0;
};

struct RoutingSettings {
  std::string device;
  std::vector<IpPrefix> addresses;
  bool auto_route = false;
  // Routed into the device (everything of a family when its list is empty and the device has
  // an address of that family), minus the excluded prefixes.
  std::vector<IpPrefix> routes;
  std::vector<IpPrefix> excluded;
  int table = 2022;
  int rule_priority = 9000;
};

// Empty on success, else the system's reason.
std::string ConfigureRouting(const RoutingSettings& settings);
// The interface of the main table's IPv4 default route other than `skip` ("" when none).
std::string DefaultRouteInterface(const std::string& skip);

// Deletes the rules that point at `table`, of both families; missing ones are no error.
std::string RemoveRules(int table);

}  // namespace platform::tundevice
