#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/timer.h"
#include "app/state/state_cell.h"
#include "app/state/subscription.h"

namespace nerovik::state {

// The kinds of network connection the system reports as active.
enum class ConnectionKind { none, wifi, ethernet, mobile, bluetooth, vpn, other };

// Reports each change of the active connection kinds. The desktop layer provides the real one.
class ConnectivitySource {
 public:
  using Listener = std::function<void(const std::vector<ConnectionKind>&)>;
  virtual ~ConnectivitySource() = default;
  [[nodiscard]] virtual Subscription subscribe(Listener listener) = 0;
};

// Follows the connectivity changes from its start: a change that leaves no VPN closes the core's
// connections (they ran over the old network), and every change re-reads the local address.
class ConnectivityWatcher {
 public:
  static constexpr runtime::Millis kSettleDelay{300};

  ConnectivityWatcher(ConnectivitySource& source, StateCell<std::optional<std::string>>& localIp,
                      std::function<void()> closeConnections,
                      std::function<std::string()> localIpAddress);

  void onConnectivityChanged(const std::vector<ConnectionKind>& kinds);
  // Clears the local address, and reads it again once the network has settled.
  void refreshLocalIp();

 private:
  StateCell<std::optional<std::string>>& localIp_;
  std::function<void()> closeConnections_;
  std::function<std::string()> localIpAddress_;
  runtime::Timer settle_;
  Subscription subscription_;
};

}  // namespace nerovik::state
