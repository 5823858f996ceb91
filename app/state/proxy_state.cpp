#include "app/state/proxy_state.h"

namespace nerovik::state {

std::unique_ptr<Computed<ProxyState>> makeProxyStateProvider(AppProviders& app) {
  return std::make_unique<Computed<ProxyState>>(
      "proxyStateProvider",
      std::vector<Observable*>{&app.runTime, &app.networkSetting, &app.patchDraylConfig}, [&app] {
        ProxyState state;
        state.isStart = app.runTime.value().has_value();
        state.systemProxy = app.networkSetting.value().systemProxy;
        state.bypassDomain = app.networkSetting.value().bypassDomain;
        state.port = app.patchDraylConfig.value().mixedPort;
        return state;
      });
}

SystemProxyFollower::SystemProxyFollower(Readable<ProxyState>& state, SystemProxy& proxy)
    : proxy_(proxy) {
  subscription_ = state.listen([this](const auto& previous, const auto& next) {
    if (!(*previous == *next)) apply(*next);
  });
  apply(state.value());
}

void SystemProxyFollower::apply(const ProxyState& state) {
  // The request's own answer or failure matters to no one here; the queue keeps the order.
  proxy_.setMixedPort(state.port);
  if (state.isStart && state.systemProxy)
    proxy_.start(state.port, state.bypassDomain);
  else
    proxy_.stop();
}

}  // namespace nerovik::state
