#pragma once
// The VLESS server: on every listen address, behind the security layer (TLS with a certificate,
// or REALITY) and optionally a WebSocket or gRPC front, a client is known by its user id; its
// streams go to the tunnel through the shared handler, and each UDP request becomes one flow.
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "listener/sockets/protocol_listener.h"
#include "listener/vless/server_config.h"

namespace tarsel::listener::vless {

extern const Error kErrInsecure;
// "disallow using Vless without any certificates/shadow-tls/res-tls/jls/reality/decryption/
// allow-insecure config"

// The settings as JSON text, the form a running listener reports (they hold user ids: compare,
// never log).
std::string SettingsText(const VlessServer& config);

using Listener = sockets::ProtocolListener<VlessServer>;

// Without additions the listener is a default one: inbound name "DEFAULT-VLESS" and no
// special rules. Nothing stays open after a failure.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, VlessServer config);

}  // namespace tarsel::listener::vless
