#pragma once
// The listener side of an apply: the port listeners, the typed listeners, the TUN adapter and
// the port tunnels. The re-creating operations gather the failures to open (a port in use, a
// TUN that cannot be created) so that the bridge can report them; a failure does not stop the
// others.
#include <optional>
#include <vector>

#include "common/errors/errors.h"
#include "config/config.h"
#include "listener/listener.h"

namespace tarsel::hub::executor {

// The engine's listener manager.
listener::Manager& Listeners();

// Patches the typed listeners of the "listeners" section; with `force`, also installs the
// inbound access settings and re-creates the HTTP, SOCKS, redirect, transparent-proxy, mixed,
// Shadowsocks, VMess and TUIC listeners from the general settings.
Error ReCreateListeners(const config::General& general, const config::ListenerMap& listeners,
                        bool force);

// The "tuic-server" section as the TUIC server's settings, and back.
listener::tuic::TuicServer ToListenerTuic(const config::TuicServer& t);
config::TuicServer FromListenerTuic(const listener::tuic::TuicServer& t);

// Re-creates the TUN adapter from its section (closes it when disabled).
Error ReCreateTun(const config::Tun& tun);
// The settings last handed to ReCreateTun; none before the first.
std::optional<config::Tun> LastHandedTun();

// Patches the configured port tunnels.
void PatchTunnels(const std::vector<config::TunnelEntry>& tunnels);

// Closes every listener, the port tunnels stay; then the TUN adapter.
void CloseListeners();

// Closes the TUN adapter's listener when one is still open.
void CleanupTun();

}  // namespace tarsel::hub::executor
