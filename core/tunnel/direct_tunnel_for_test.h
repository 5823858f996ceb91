#pragma once
// A running tunnel that sends every connection DIRECT, for tests of the listeners in front of
// it. DIRECT finds "localhost" (the name the hostname modes send) in the system's hosts file.
#include "adapter/outbound/direct.h"
#include "adapter/proxy.h"
#include "component/resolver/resolver.h"
#include "tunnel/fakes_for_test.h"
#include "tunnel/tunnel.h"

namespace tarsel::tunnel::testing {

inline void RouteEverythingDirect(Tunnel& tunnel, statistic::Manager& stats,
                                  const common::net::conn::Executor& ex) {
  component::resolver::UseSystemHosts = true;
  auto direct = adapter::NewProxy(adapter::outbound::NewDirect());
  tunnel.SetManager(&stats);
  tunnel.SetExecutor(ex);
  tunnel.UpdateProxies({{"DIRECT", direct}}, {});
  tunnel.UpdateRules({std::make_shared<FakeRule>(constant::RuleType::Match, "", "DIRECT")}, {}, {});
  tunnel.OnRunning();
}

}  // namespace tarsel::tunnel::testing
