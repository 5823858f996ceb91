#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/records/record.h"
#include "app/state/app_providers.h"
#include "app/state/state_cell.h"
#include "app/state/subscription.h"
#include "app/state/system_proxy.h"

namespace nerovik::state {

// What the system proxy should be: on at `port` while the connection is on and the setting
// asks for it.
struct ProxyState {
  static constexpr const char* kName = "ProxyState";
  bool isStart = false;
  bool systemProxy = false;
  std::vector<std::string> bypassDomain;
  std::int64_t port = 0;
};
inline auto Fields(const ProxyState*) {
  using records::MakeField;
  return std::make_tuple(MakeField("isStart", &ProxyState::isStart),
                         MakeField("systemProxy", &ProxyState::systemProxy),
                         MakeField("bypassDomain", &ProxyState::bypassDomain),
                         MakeField("port", &ProxyState::port));
}
inline bool operator==(const ProxyState& a, const ProxyState& b) {
  return records::ValueEquals(a, b);
}

// "proxyStateProvider": follows the run time, the network settings and the patched core
// configuration of `app` (which must outlive it).
std::unique_ptr<Computed<ProxyState>> makeProxyStateProvider(AppProviders& app);

// Keeps the system proxy in step with the proxy state: applies the first value at once and each
// value that differs from the one before.
class SystemProxyFollower {
 public:
  SystemProxyFollower(Readable<ProxyState>& state, SystemProxy& proxy);

 private:
  void apply(const ProxyState& state);

  SystemProxy& proxy_;
  Subscription subscription_;
};

}  // namespace nerovik::state
