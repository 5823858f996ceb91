#pragma once
// The VMess server: on every listen address (over TCP, over mKCP with "mkcp-config", or over
// mKCP inside HTTP requests with "mekya-config"), optionally behind the security layer (TLS
// with a certificate, or REALITY) and a WebSocket or gRPC transport, a client is known by its
// user id;
// its streams go to the tunnel through the shared handler, and each UDP request becomes one
// flow of its own.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/net/conn/conn.h"
#include "listener/sockets/protocol_listener.h"
#include "listener/vmess/server_config.h"
#include "listener/vmess/stream_sockets.h"

namespace tarsel::listener::vmess {

// The settings as JSON text, the form a running listener reports (they hold user ids: compare,
// never log).
std::string SettingsText(const VmessServer& config);

using Listener = sockets::ProtocolListener<VmessServer, StreamSockets>;

// Without additions the listener is a default one: inbound name "DEFAULT-VMESS" and no
// special rules. Nothing stays open after a failure.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, VmessServer config);

}  // namespace tarsel::listener::vmess
