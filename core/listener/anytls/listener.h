#pragma once
// The AnyTLS server: on every listen address, behind the security layer (TLS with a
// certificate), a client is known by its password digest and then runs one session over the
// connection; every stream it opens starts with its destination and goes to the tunnel
// through the shared handler (UDP as UDP-over-TCP streams). The listener owns the padding
// scheme its sessions send to clients that use another.
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "listener/anytls/server_config.h"
#include "listener/sockets/protocol_listener.h"

namespace tarsel::listener::anytls {

extern const Error kErrInsecure;
// "disallow using AnyTLS without certificates/shadow-tls/res-tls/jls/allow-insecure config"
extern const Error kErrPaddingScheme;  // "incorrect padding scheme format"

// The settings as JSON text, the form a running listener reports (they hold passwords: compare,
// never log).
std::string SettingsText(const AnyTLSServer& config);

using Listener = sockets::ProtocolListener<AnyTLSServer>;

// Without additions the listener is a default one: inbound name "DEFAULT-ANYTLS" and no
// special rules. Nothing stays open after a failure.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, AnyTLSServer config);

}  // namespace tarsel::listener::anytls
