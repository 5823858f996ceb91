#include "platform/tundevice/network_monitor.h"

namespace platform::tundevice {

namespace {

// Route notifications come with the Wintun adapter; until then the monitor reports nothing.
class WindowsNetworkMonitor final : public NetworkMonitor {
 public:
  std::string Start(Callback) override { return {}; }
  std::string DefaultInterface() const override { return {}; }
  void Close() override {}
};

}  // namespace

std::unique_ptr<NetworkMonitor> NewNetworkMonitor(std::string) {
  return std::make_unique<WindowsNetworkMonitor>();
}

}  // namespace platform::tundevice
