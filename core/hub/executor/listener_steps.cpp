#include "hub/executor/listener_steps.h"

#include <chrono>

#include "adapter/inbound/policy.h"
#include "hub/executor/runtime.h"
#include "listener/listener.h"
#include "log/log.h"
#include "tunnel/tunnel.h"

namespace tarsel::hub::executor {

namespace {

std::vector<adapter::inbound::Prefix> ToInbound(const std::vector<config::Prefix>& prefixes) {
  std::vector<adapter::inbound::Prefix> out;
  out.reserve(prefixes.size());
  for (const config::Prefix& p : prefixes)
    out.push_back({p.address, p.bits});
  return out;
}

// The listener manager logs its failures to open rather than returning them. The lines it logs
// while it works are caught here and handed back, so the application learns of a port in use.
class FailureCatcher {
 public:
  FailureCatcher() : events_(log::Subscribe()) {}
  ~FailureCatcher() { log::UnSubscribe(events_); }

  Error Collect() {
    // Events reach a subscription in the order they were logged: once this marker arrived,
    // everything the manager logged before it has too.
    const std::string marker = "[listeners] re-created";
    log::Debugln("%s", marker);
    std::vector<Error> failures;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      auto event = events_->ReceiveFor(std::chrono::milliseconds(100));
      if (!event) continue;
      if (event->LogLevel == log::DEBUG && event->Payload == marker) break;
      if (event->LogLevel == log::ERROR && IsListenerFailure(event->Payload)) {
        failures.push_back(Error::New(event->Payload));
      }
    }
    return Join(failures);
  }

 private:
  static bool IsListenerFailure(const std::string& line) {
    return (line.rfind("Start ", 0) == 0 && line.find(" error: ") != std::string::npos) ||
           (line.rfind("Listener ", 0) == 0 && line.find(" listen err: ") != std::string::npos);
  }

  log::Subscription events_;
};

}  // namespace

listener::Manager& Listeners() {
  // Lives as long as the process: listeners still open at exit are simply abandoned.
  static auto* manager = new listener::Manager(EngineExecutor());
  return *manager;
}

Error ReCreateListeners(const config::General& general, const config::ListenerMap& listeners,
                        bool force) {
  FailureCatcher catcher;
  const auto tunnel = tunnel::DefaultTunnel();
  listener::Manager& manager = Listeners();
  manager.PatchInboundListeners(listeners, tunnel, true);
  if (force) {
    manager.SetAllowLan(general.AllowLan);
    adapter::inbound::SetSkipAuthPrefixes(ToInbound(general.SkipAuthPrefixes));
    adapter::inbound::SetAllowedIPs(ToInbound(general.LanAllowedIPs));
    adapter::inbound::SetDisAllowedIPs(ToInbound(general.LanDisAllowedIPs));
    manager.SetBindAddress(general.BindAddress);
    manager.ReCreateHTTP(static_cast<int>(general.Port), tunnel);
    manager.ReCreateSocks(static_cast<int>(general.SocksPort), tunnel);
    manager.ReCreateRedir(static_cast<int>(general.RedirPort), tunnel);
    manager.ReCreateTProxy(static_cast<int>(general.TProxyPort), tunnel);
    manager.ReCreateMixed(static_cast<int>(general.MixedPort), tunnel);
    manager.ReCreateShadowSocks(general.ShadowSocksConfig, tunnel);
    // The VMess listener and the TUIC server are not part of this build.
  }
  return catcher.Collect();
}

// The TUN adapter is not part of this build yet: a configuration that asks for it is told so
// rather than left believing it runs.
Error ReCreateTun(const config::Tun& tun) {
  if (!tun.Enable) return {};
  return Error::New("[TUN] the TUN adapter is not available in this core");
}

void PatchTunnels(const std::vector<config::TunnelEntry>& tunnels) {
  std::vector<listener::config::Tunnel> wanted;
  wanted.reserve(tunnels.size());
  for (const config::TunnelEntry& entry : tunnels) {
    listener::config::Tunnel t;
    t.Network = entry.Network;
    t.Address = entry.Address;
    t.Target = entry.Target;
    t.Proxy = entry.Proxy;
    wanted.push_back(std::move(t));
  }
  Listeners().PatchTunnel(wanted, tunnel::DefaultTunnel());
}

void CloseListeners() {
  const auto tunnel = tunnel::DefaultTunnel();
  listener::Manager& manager = Listeners();
  manager.PatchInboundListeners({}, tunnel, true);
  manager.ReCreateHTTP(0, tunnel);
  manager.ReCreateSocks(0, tunnel);
  manager.ReCreateRedir(0, tunnel);
  manager.ReCreateTProxy(0, tunnel);
  manager.ReCreateMixed(0, tunnel);
  CleanupTun();
}

// The TUN adapter is not part of this build yet.
void CleanupTun() {}

}  // namespace tarsel::hub::executor
