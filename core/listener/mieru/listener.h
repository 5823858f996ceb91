#pragma once
// The mieru server on every listen address: each accepted connection (TCP) or client address
// (UDP) is an underlay whose sessions are served by Handle. A client whose first segment is
// refused gets no answer and is let go as every protocol server lets a refused client go.
#include <memory>
#include <string>

#include "common/errors/result.h"
#include "listener/mieru/sockets.h"
#include "listener/sockets/protocol_listener.h"
#include "transport/mieru/server.h"

namespace tarsel::listener::mieru {

struct ListenerSettings {
  std::string Listen;     // "host:port" items separated by ","
  std::string Transport;  // "TCP" or "UDP"
  transport::mieru::ServerConfig Server;
};

// The settings as JSON text (they hold passwords: compare, never log).
std::string SettingsText(const ListenerSettings& settings);

using Listener = sockets::ProtocolListener<ListenerSettings, MieruSockets>;

// Listens with the transport of the settings ("TCP" or "UDP"). Errors: the listen error.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              ListenerSettings settings);

}  // namespace tarsel::listener::mieru
