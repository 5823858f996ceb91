#pragma once
// Watches the system's links and routes: tells when the default interface (the one of the main
// table's default route, never the TUN device itself) changes or links come and go, so that the
// TUN inbound can bind its outgoing connections and keep its rules right.
#include <functional>
#include <memory>
#include <string>

namespace platform::tundevice {

struct NetworkEvent {
  std::string default_interface;  // empty: none
  bool default_changed = false;
  bool links_changed = false;
};

class NetworkMonitor {
 public:
  using Callback = std::function<void(const NetworkEvent&)>;
  virtual ~NetworkMonitor() = default;
  // Reads the current default interface and starts watching; `callback` runs on the monitor's
  // own thread. Empty on success, else the system's reason.
  virtual std::string Start(Callback callback) = 0;
  virtual std::string DefaultInterface() const = 0;
  // Stops watching; no callback runs after it returns.
  virtual void Close() = 0;
};

// `device`: the TUN device's name, never answered as the default interface.
std::unique_ptr<NetworkMonitor> NewNetworkMonitor(std::string device);

}  // namespace platform::tundevice
