#pragma once
// The TrustTunnel server: on every listen address a TLS socket serving HTTP/1.1 and HTTP/2
// (prior knowledge inside TLS too) and/or a UDP socket serving HTTP/3 over QUIC, as "network"
// asks, whose authenticated CONNECT requests reach the tunnel through the shared handler. A
// certificate is mandatory. ECH keys ("ech-key") are answered by the HTTP/3 side only.
#include <memory>
#include <string>

#include "listener/sockets/protocol_listener.h"
#include "listener/trusttunnel/listener_sockets.h"
#include "listener/trusttunnel/server_config.h"

namespace tarsel::listener::trusttunnel {

extern const Error kErrNoCertificate;  // "disallow using TrustTunnel without certificates config"
// A "client-auth-type" that requires or verifies client certificates with "network" udp: the
// QUIC side would let clients in without them.
extern const Error kErrClientAuthOverQuic;
// An "ech-key" with "network" tcp: only the QUIC handshake opens inner hellos.
extern const Error kErrEchOverTcp;

// The settings as JSON text (they hold passwords: compare, never log).
std::string SettingsText(const TrustTunnelServer& config);

using Listener = sockets::ProtocolListener<TrustTunnelServer, ListenerSockets>;

// HTTP/3: the QUIC connection's idle time-out and the streams a client may open.
inline constexpr std::chrono::seconds kQuicIdleTimeout{74};
inline constexpr uint64_t kQuicMaxStreams = uint64_t{1} << 60;

// Without additions the listener is a default one: inbound name "DEFAULT-TRUSTTUNNEL" and no
// special rules. A "network" that names neither tcp nor udp would serve nothing and is
// refused. Nothing stays open after a failure.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              TrustTunnelServer config);

}  // namespace tarsel::listener::trusttunnel
