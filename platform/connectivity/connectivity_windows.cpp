// Windows: the adapters that are up and have a unicast address, by interface type, re-read on
// every IP interface change that NotifyIpInterfaceChange reports.
// The Windows headers must come in this order.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <netioapi.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/connectivity/connectivity.h"

namespace platform::connectivity {
namespace {

// IF_TYPE_WWANPP and IF_TYPE_WWANPP2, which mingw's headers lack.
constexpr IFTYPE kIfTypeMobileBroadband = 243;
constexpr IFTYPE kIfTypeMobileBroadbandCdma = 244;

ConnectionType TypeOfAdapter(const IP_ADAPTER_ADDRESSES& adapter) {
  switch (adapter.IfType) {
    case IF_TYPE_IEEE80211:
      return ConnectionType::wifi;
    case IF_TYPE_ETHERNET_CSMACD:
      return ConnectionType::ethernet;
    case IF_TYPE_PPP:
    case IF_TYPE_PROP_VIRTUAL:
    case IF_TYPE_TUNNEL:
      return ConnectionType::vpn;
    case kIfTypeMobileBroadband:
    case kIfTypeMobileBroadbandCdma:
      return ConnectionType::mobile;
    default:
      return ConnectionType::other;
  }
}

ConnectionTypes ReadAdapterTypes() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  ConnectionTypes types;
  if (result == NO_ERROR) {
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
         adapter = adapter->Next) {
      if (adapter->OperStatus != IfOperStatusUp || adapter->FirstUnicastAddress == nullptr ||
          adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
        continue;
      types.push_back(TypeOfAdapter(*adapter));
    }
  }
  return NormalizeTypes(std::move(types));
}

class IpHelperConnectivityWatcher : public ConnectivityWatcher {
 public:
  ~IpHelperConnectivityWatcher() override {
    // Waits for running callbacks to finish.
    if (notification_ != nullptr) CancelMibChangeNotify2(notification_);
  }

  ConnectionTypes Current() override { return ReadAdapterTypes(); }

  void Start(std::function<void(ConnectionTypes)> changed) override {
    {
      std::lock_guard lock(mutex_);
      changed_ = std::move(changed);
      last_ = ReadAdapterTypes();
    }
    if (notification_ == nullptr)
      NotifyIpInterfaceChange(AF_UNSPEC, &IpHelperConnectivityWatcher::OnChange, this, FALSE,
                              &notification_);
  }

 private:
  static void WINAPI OnChange(void* context, MIB_IPINTERFACE_ROW*, MIB_NOTIFICATION_TYPE) {
    auto* self = static_cast<IpHelperConnectivityWatcher*>(context);
    ConnectionTypes now = ReadAdapterTypes();
    std::lock_guard lock(self->mutex_);
    if (now == self->last_) return;
    self->last_ = now;
    if (self->changed_) self->changed_(std::move(now));
  }

  std::mutex mutex_;
  std::function<void(ConnectionTypes)> changed_;
  ConnectionTypes last_;
  HANDLE notification_ = nullptr;
};

}  // namespace

std::unique_ptr<ConnectivityWatcher> MakeSystemConnectivityWatcher() {
  return std::make_unique<IpHelperConnectivityWatcher>();
}

}  // namespace platform::connectivity
