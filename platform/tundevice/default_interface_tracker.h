#pragma once
// The default interface as both network monitors keep it: read again on every system
// notification and compared with the last one, so that a callback says what changed.
#include <mutex>
#include <optional>
#include <string>

#include "platform/tundevice/network_monitor.h"

namespace platform::tundevice {

class DefaultInterfaceTracker {
 public:
  // `device`: the TUN device, never taken as the default interface.
  explicit DefaultInterfaceTracker(std::string device) : device_(std::move(device)) {}

  // Reads the current default interface (at the start of watching).
  void Read();
  std::string Last() const;
  // Reads it again after a notification; the event to report when it or the links changed.
  std::optional<NetworkEvent> ReadAfterChange(bool links_changed);

 private:
  const std::string device_;
  mutable std::mutex mu_;
  std::string last_;
};

}  // namespace platform::tundevice
