#pragma once
// The routing of the TUN device: its addresses, the routes of its own table and the rules that
// send the machine's traffic to that table. Rules and throw routes outlive a crashed process
// (addresses and the device's routes go with it), so `RemoveRouting` is run before a device is
// configured as well as after it is closed.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::tundevice {

struct IpPrefix {
  std::vector<uint8_t> address;  // 4 or 16 bytes
  int bits = 0;
};

// Inclusive; the start may not exceed the end.
template <class T>
struct ValueRange {
  T start = 0;
  T end = 0;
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
  // What the device's table does not take may not leave by another interface: after the
  // table's rule, excluded prefixes and sockets bound to an interface (the engine's own
  // outgoing connections) go to the main table, and everything else is unreachable, for both
  // families whatever addresses the device has.
  bool strict_route = false;
  // Only these users' traffic enters the device (everyone's when empty).
  std::vector<ValueRange<uint32_t>> include_uid;
  // Traffic of these users, from these source ports or to these destination ports keeps to the
  // main table.
  std::vector<ValueRange<uint32_t>> exclude_uid;
  std::vector<ValueRange<uint16_t>> exclude_src_port;
  std::vector<ValueRange<uint16_t>> exclude_dst_port;
};

// Empty on success, else the system's reason.
std::string ConfigureRouting(const RoutingSettings& settings);
// With strict-route, every interface now present but the device gets its rule to the main
// table (for sockets bound to it) and the rules of interfaces gone are deleted; `ruled` holds
// the names that have one, empty before the first call.
std::string UpdateInterfaceRules(const RoutingSettings& settings, std::vector<std::string>& ruled);
// The interface of the main table's IPv4 default route other than `skip` ("" when none).
std::string DefaultRouteInterface(const std::string& skip);

// Deletes the rules that point at `table`, the exclusions at `rule_priority`, the strict-route
// rules that follow it
// and the routes left in `table`, of both families; missing ones are no error.
std::string RemoveRouting(int table, int rule_priority);

}  // namespace platform::tundevice
