#include "app/state/connectivity.h"

#include <algorithm>
#include <exception>

namespace nerovik::state {

ConnectivityWatcher::ConnectivityWatcher(ConnectivitySource& source,
                                         StateCell<std::optional<std::string>>& localIp,
                                         std::function<void()> closeConnections,
                                         std::function<std::string()> localIpAddress)
    : localIp_(localIp),
      closeConnections_(std::move(closeConnections)),
      localIpAddress_(std::move(localIpAddress)) {
  subscription_ = source.subscribe(
      [this](const std::vector<ConnectionKind>& kinds) { onConnectivityChanged(kinds); });
}

void ConnectivityWatcher::onConnectivityChanged(const std::vector<ConnectionKind>& kinds) {
  if (std::find(kinds.begin(), kinds.end(), ConnectionKind::vpn) == kinds.end())
    closeConnections_();
  refreshLocalIp();
}

void ConnectivityWatcher::refreshLocalIp() {
  localIp_.set(std::optional<std::string>());
  settle_.start(kSettleDelay, [this] {
    try {
      localIp_.set(std::optional<std::string>(localIpAddress_()));
    } catch (const std::exception&) {
      // The interfaces could not be listed: the address stays unknown.
    }
  });
}

}  // namespace nerovik::state
