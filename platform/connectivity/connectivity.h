#pragma once
// The kinds of network connection the machine has right now, and a watch that reports every
// change (a link, address or route appearing or going away).

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::connectivity {

enum class ConnectionType { bluetooth, wifi, ethernet, mobile, vpn, satellite, other, none };

// "bluetooth", "wifi", "ethernet", "mobile", "vpn", "satellite", "other", "none".
std::string_view ToText(ConnectionType type);

// Each type at most once, in the enum's order; {none} when nothing is connected.
using ConnectionTypes = std::vector<ConnectionType>;

// `types` with each type once, in the enum's order; {none} when nothing else is left.
ConnectionTypes NormalizeTypes(ConnectionTypes types);

class ConnectivityWatcher {
 public:
  virtual ~ConnectivityWatcher() = default;
  // The connection types now.
  virtual ConnectionTypes Current() = 0;
  // Calls `changed` with the new types after every change, one equal to the previous report
  // dropped. `changed` runs on the watcher's own thread: hand the value to your own thread.
  // A second Start replaces the callback. The destructor stops the watch and waits for it.
  virtual void Start(std::function<void(ConnectionTypes)> changed) = 0;
};

// Linux: rtnetlink link, address and route events; the kind of each link that is up and has an
// address comes from its hardware type and /sys/class/net (tun, ppp and wireguard: vpn; wireless:
// wifi; ethernet). The watch belongs to the network namespace of the thread that creates it.
std::unique_ptr<ConnectivityWatcher> MakeSystemConnectivityWatcher();

}  // namespace platform::connectivity
