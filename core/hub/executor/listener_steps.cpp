/*
 * Opens, replaces and closes the engine's inbound listeners through one process-wide manager, and
 * runs the TUN adapter beside it from a state record of its own. ReCreateListeners learns of
 * failures by watching the log while the manager works, whereas ReCreateTun gets its error
 * directly from the adapter. The TUN functions share that record under its mutex, which lets them
 * skip a re-creation when the settings are unchanged. CloseListeners drives the same manager calls
 * with zero ports and empty sections, then shuts the TUN adapter.
 */
#include "hub/executor/listener_steps.h"

#include <chrono>
#include <mutex>

#include <boost/asio/strand.hpp>

#include "adapter/inbound/policy.h"
#include "common/net/conn/connection_places.h"
#include "hub/executor/runtime.h"
#include "listener/listener.h"
#include "listener/tun/listener.h"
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
  // Subscribing at construction means the catcher has to exist before the manager starts its work;
  // lines logged earlier are not seen.
  FailureCatcher() : events_(log::Subscribe()) {}
  ~FailureCatcher() { log::UnSubscribe(events_); }

  Error Collect() {
    // Events reach a subscription in the order they were logged: once this marker arrived,
    // everything the manager logged before it has too.
    const std::string marker = "[listeners] re-created";
    log::Debugln("%s", marker);
    std::vector<Error> failures;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline bounds the wait if the marker does not arrive: after about two seconds the
    // failures gathered so far are returned. Each receive waits at most 100 ms, so the deadline is
    // checked again even when the log is quiet.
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
    // rfind with position 0 tests for a prefix. A line shaped like "Start TUN listening error:
    // ..." matches the first form: it begins with "Start " and contains " error: ". The match
    // depends on the exact wording of the log lines, so rewording them in the listeners would hide
    // their failures from the caller.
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
  // Declared ahead of the first manager call so that its subscription covers all of them, the
  // typed listeners included.
  FailureCatcher catcher;
  const auto tunnel = tunnel::DefaultTunnel();
  listener::Manager& manager = Listeners();
  manager.PatchInboundListeners(listeners, tunnel, true);
  // The access settings and the bind address go in before the ReCreate calls, which receive a port
  // or a section and the tunnel but none of these values.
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
    manager.ReCreateVmess(general.VmessConfig, tunnel);
    manager.ReCreateTuic(ToListenerTuic(general.TuicServer), tunnel);
  }
  return catcher.Collect();
}

listener::tuic::TuicServer ToListenerTuic(const config::TuicServer& t) {
  listener::tuic::TuicServer l;
  l.Enable = t.Enable;
  l.Listen = t.Listen;
  l.Token = t.Token;
  l.Users = t.Users;
  l.Certificate = t.Certificate;
  l.PrivateKey = t.PrivateKey;
  l.CongestionController = t.CongestionController;
  l.MaxIdleTime = static_cast<int>(t.MaxIdleTime);
  l.AuthenticationTimeout = static_cast<int>(t.AuthenticationTimeout);
  // An empty list leaves the listener's own ALPN default untouched instead of replacing it with a
  // list of no protocols.
  if (!t.ALPN.empty()) l.ALPN = t.ALPN;
  l.MaxUdpRelayPacketSize = static_cast<int>(t.MaxUdpRelayPacketSize);
  l.CWND = static_cast<int>(t.CWND);
  l.BBRProfile = t.BBRProfile;
  l.MaxDatagramFrameSize = static_cast<int>(t.MaxDatagramFrameSize);
  return l;
}

config::TuicServer FromListenerTuic(const listener::tuic::TuicServer& l) {
  config::TuicServer t;
  t.Enable = l.Enable;
  t.Listen = l.Listen;
  t.Token = l.Token;
  t.Users = l.Users;
  t.Certificate = l.Certificate;
  t.PrivateKey = l.PrivateKey;
  t.CongestionController = l.CongestionController;
  t.MaxIdleTime = l.MaxIdleTime;
  t.AuthenticationTimeout = l.AuthenticationTimeout;
  // An unset ALPN comes back as an empty list, which ToListenerTuic in turn treats as not
  // configured.
  t.ALPN = l.ALPN.value_or(std::vector<std::string>{});
  t.MaxUdpRelayPacketSize = l.MaxUdpRelayPacketSize;
  t.CWND = l.CWND;
  t.BBRProfile = l.BBRProfile;
  t.MaxDatagramFrameSize = l.MaxDatagramFrameSize;
  return t;
}

namespace {

// What is known of the TUN adapter, guarded by `mu`. `applied` holds the settings in force, in
// sorted form, and is also set for a disabled section, when `listener` is null. It is empty after
// a failed start or a cleanup, so the next ReCreateTun tries again even with identical settings.
struct TunState {
  std::mutex mu;
  std::unique_ptr<listener::tun::Listener> listener;
  std::optional<listener::config::Tun> applied;
  std::optional<config::Tun> handed;  // as the caller gave them
  // The single-threaded context the listener's stack runs on, with its relays and their
  // outbound sockets: every packet wakes the stack, and on the shared pool each wake-up could
  // be handed to another thread.
  std::shared_ptr<void> place_lease;
};

TunState& Tun() {
  // Allocated once and not deleted, so the state stays usable while the process's static objects
  // are being destroyed.
  static auto* state = new TunState();
  return *state;
}

}  // namespace

std::optional<config::Tun> LastHandedTun() {
  TunState& state = Tun();
  std::lock_guard lock(state.mu);
  return state.handed;
}

Error ReCreateTun(const config::Tun& tun) {
  TunState& state = Tun();
  std::lock_guard lock(state.mu);
  // Recorded before anything is opened, so LastHandedTun returns these settings even when the
  // start below fails.
  state.handed = tun;
  listener::config::Tun wanted = tun.Settings();
  // `applied` was sorted the same way, so a section whose lists merely changed order does not
  // count as a change and the running adapter is kept.
  wanted.Sort();
  if (state.applied && state.applied->Equal(wanted)) {
    // The listener is null here when a disabled section is handed over twice in a row.
    if (state.listener) state.listener->OnReload();
    return {};
  }
  // The old adapter is closed before the new one is created, so a failed start leaves no TUN
  // running rather than the previous one. The lease on its context is given up after the listener
  // that ran there is gone.
  if (state.listener) {
    state.listener->Close();
    state.listener.reset();
  }
  state.place_lease.reset();
  state.applied.reset();
  if (!wanted.Enable) {
    // Remembering the disabled settings lets a repeat of them return early above.
    state.applied = wanted;
    return {};
  }
  common::net::conn::ConnectionPlace place = common::net::conn::PlaceConnection(EngineExecutor());
  auto started = listener::tun::Listener::New(wanted, tunnel::DefaultTunnel(), {},
                                              boost::asio::make_strand(place.executor));
  if (!started) {
    log::Errorln("Start TUN listening error: %s", started.error().text());
    return started.error();
  }
  log::Infoln("[TUN] Tun adapter listening at: %s", (*started)->Address());
  state.listener = std::move(*started);
  // The lease is kept only once the listener has started. On the error path it is dropped together
  // with the local `place`, so a failed start does not go on counting as a connection on that
  // context.
  state.place_lease = std::move(place.lease);
  state.applied = wanted;
  return {};
}

// Hands the manager the complete list in one call, not a difference; nothing is returned, so the
// caller is not told of failures here.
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

// Port 0 and empty sections stand for "not running" in the manager's calls. No FailureCatcher is
// set up, so errors logged on the way are not gathered.
void CloseListeners() {
  const auto tunnel = tunnel::DefaultTunnel();
  listener::Manager& manager = Listeners();
  manager.PatchInboundListeners({}, tunnel, true);
  manager.ReCreateHTTP(0, tunnel);
  manager.ReCreateSocks(0, tunnel);
  manager.ReCreateRedir(0, tunnel);
  manager.ReCreateTProxy(0, tunnel);
  manager.ReCreateMixed(0, tunnel);
  manager.ReCreateShadowSocks("", tunnel);
  manager.ReCreateVmess("", tunnel);
  manager.ReCreateTuic({}, tunnel);
  CleanupTun();
}

// May be called when nothing is open. `handed` is kept, so LastHandedTun still answers afterwards,
// while clearing `applied` makes the next ReCreateTun open the adapter even if its settings did
// not change.
void CleanupTun() {
  TunState& state = Tun();
  std::lock_guard lock(state.mu);
  if (state.listener) state.listener->Close();
  state.listener.reset();
  state.place_lease.reset();
  state.applied.reset();
}

}  // namespace tarsel::hub::executor
