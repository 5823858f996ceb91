#pragma once

#include <qcoro/qcorotask.h>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/system_proxy.h"

namespace nerovik::host {
class MethodMessenger;
}

namespace nerovik::desktop {

// The method channel "proxy" between the app's system-proxy requests and the plug-in that
// changes the desktop's setting: "StartProxy" with {"port", "bypassDomain"} and "StopProxy",
// each answering a bool. The plug-in end is the only writer of the setting; the app end only
// asks it, so the two never race on the file or the registry.

// The plug-in end: carries each call out on `setting` (the desktop's proxy setting). A failure
// is an error reply with the setting's text. Removes its handler when destroyed.
class ProxyChannel {
 public:
  static constexpr const char* kChannel = "proxy";

  ProxyChannel(host::MethodMessenger& messenger, state::SystemProxyBackend& setting);
  ~ProxyChannel();
  ProxyChannel(const ProxyChannel&) = delete;
  ProxyChannel& operator=(const ProxyChannel&) = delete;

 private:
  host::MethodMessenger& messenger_;
};

// The app end: start and stop go through the channel (none when nothing answers it, a failure
// with the plug-in's error text); whether the setting is still the app's is read from `reader`
// directly, as the check needs no plug-in.
class ChannelSystemProxy : public state::SystemProxyBackend {
 public:
  ChannelSystemProxy(host::MethodMessenger& messenger, state::SystemProxyBackend& reader)
      : messenger_(messenger), reader_(reader) {}

  QCoro::Task<std::optional<bool>> startProxy(std::int64_t port,
                                              std::vector<std::string> bypass) override;
  QCoro::Task<std::optional<bool>> stopProxy() override;
  QCoro::Task<std::optional<bool>> ownProxySet(std::int64_t port) override;

 private:
  host::MethodMessenger& messenger_;
  state::SystemProxyBackend& reader_;
};

}  // namespace nerovik::desktop
