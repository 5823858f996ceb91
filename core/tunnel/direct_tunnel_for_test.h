#pragma once
// A running tunnel that sends every connection DIRECT, for tests of the listeners in front of
// it. DIRECT finds "localhost" (the name the hostname modes send) in the system's hosts file.
#include <functional>

#include "adapter/outbound/direct.h"
#include "adapter/proxy.h"
#include "component/resolver/resolver.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel::testing {

// `on_route` (when set) sees the metadata of every connection the tunnel routes.
inline void RouteEverythingDirect(
    Tunnel& tunnel, statistic::Manager& stats, const common::net::conn::Executor& ex,
    std::function<void(const constant::Metadata&)> on_route = nullptr) {
  component::resolver::UseSystemHosts = true;
  auto direct = adapter::NewProxy(adapter::outbound::NewDirect());
  tunnel.SetManager(&stats);
  tunnel.SetExecutor(ex);
  tunnel.UpdateProxies({{"DIRECT", direct}}, {});
  std::function<bool(constant::Metadata&, const constant::RuleMatchHelper&)> when;
  if (on_route) {
    when = [on_route](constant::Metadata& m, const constant::RuleMatchHelper&) {
      on_route(m);
      return true;
    };
  }
  tunnel.UpdateRules(
      {std::make_shared<FakeRule>(constant::RuleType::Match, "", "DIRECT", std::move(when))}, {},
      {});
  tunnel.OnRunning();
}

}  // namespace tarsel::tunnel::testing
