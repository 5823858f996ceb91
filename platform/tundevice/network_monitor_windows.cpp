// Windows: route and interface change notifications of the IP Helper API; the system calls
// them from its thread pool, so one lock keeps the look at the routes and the callback in order
// (another guards the default interface, which the callback may ask for).
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <mutex>

#include "platform/tundevice/default_interface_tracker.h"
#include "platform/tundevice/network_monitor.h"

namespace platform::tundevice {

namespace {

class WindowsNetworkMonitor final : public NetworkMonitor {
 public:
  explicit WindowsNetworkMonitor(std::string device) : default_(std::move(device)) {}
  ~WindowsNetworkMonitor() override { Close(); }

  std::string Start(Callback callback) override {
    default_.Read();
    callback_ = std::move(callback);
    if (DWORD e = NotifyRouteChange2(AF_UNSPEC, &OnRouteChange, this, FALSE, &route_handle_);
        e != NO_ERROR)
      return "watch routes: error " + std::to_string(e);
    if (DWORD e =
            NotifyIpInterfaceChange(AF_UNSPEC, &OnInterfaceChange, this, FALSE, &link_handle_);
        e != NO_ERROR) {
      Close();
      return "watch interfaces: error " + std::to_string(e);
    }
    return {};
  }

  std::string DefaultInterface() const override { return default_.Last(); }

  // Cancelling waits for callbacks that are running.
  void Close() override {
    for (HANDLE* h : {&route_handle_, &link_handle_}) {
      if (*h != nullptr) CancelMibChangeNotify2(*h);
      *h = nullptr;
    }
  }

 private:
  static void WINAPI OnRouteChange(void* self, MIB_IPFORWARD_ROW2*, MIB_NOTIFICATION_TYPE) {
    static_cast<WindowsNetworkMonitor*>(self)->Changed(false);
  }
  static void WINAPI OnInterfaceChange(void* self, MIB_IPINTERFACE_ROW*,
                                       MIB_NOTIFICATION_TYPE type) {
    static_cast<WindowsNetworkMonitor*>(self)->Changed(type == MibAddInstance ||
                                                       type == MibDeleteInstance);
  }

  void Changed(bool links_changed) {
    std::lock_guard order(order_mu_);
    if (auto event = default_.ReadAfterChange(links_changed)) callback_(*event);
  }

  DefaultInterfaceTracker default_;
  HANDLE route_handle_ = nullptr;
  HANDLE link_handle_ = nullptr;
  std::mutex order_mu_;
  Callback callback_;  // set before the notifications start
};

}  // namespace

std::unique_ptr<NetworkMonitor> NewNetworkMonitor(std::string device) {
  return std::make_unique<WindowsNetworkMonitor>(std::move(device));
}

}  // namespace platform::tundevice
