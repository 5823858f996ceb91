#include "platform/tundevice/default_interface_tracker.h"

#include "platform/tundevice/routing.h"

namespace platform::tundevice {

void DefaultInterfaceTracker::Read() {
  std::string current = DefaultRouteInterface(device_);
  std::lock_guard lock(mu_);
  last_ = std::move(current);
}

std::string DefaultInterfaceTracker::Last() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::optional<NetworkEvent> DefaultInterfaceTracker::ReadAfterChange(bool links_changed) {
  NetworkEvent event;
  event.default_interface = DefaultRouteInterface(device_);
  event.links_changed = links_changed;
  {
    std::lock_guard lock(mu_);
    event.default_changed = event.default_interface != last_;
    last_ = event.default_interface;
  }
  if (!event.default_changed && !event.links_changed) return std::nullopt;
  return event;
}

}  // namespace platform::tundevice
