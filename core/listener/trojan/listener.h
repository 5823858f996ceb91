#pragma once
// The Trojan server: on every listen address, behind the security layer (TLS with a
// certificate, or REALITY) and optionally a WebSocket and a Shadowsocks AEAD stream, a client
// is known by its password key; its streams go to the tunnel through the shared handler, and
// each UDP association becomes one flow of its own.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "listener/sockets/protocol_listener.h"
#include "listener/trojan/server_config.h"

namespace tarsel::listener::trojan {

extern const Error kErrInsecure;
// "disallow using Trojan without any certificates/shadow-tls/res-tls/jls/reality/ss/allow-insecure
// config"

// The settings as JSON text, the form a running listener reports (they hold passwords: compare,
// never log).
std::string SettingsText(const TrojanServer& config);

using Listener = sockets::ProtocolListener<TrojanServer>;

// Without additions the listener is a default one: inbound name "DEFAULT-TROJAN" and no
// special rules. Nothing stays open after a failure.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, TrojanServer config);

}  // namespace tarsel::listener::trojan
