#pragma once
// The Snell server on every listen address: accepted streams, behind the simple-obfs server
// when one is set, are served by ServeConn.
#include <memory>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "listener/config/jls.h"
#include "listener/config/shadow_tls.h"
#include "listener/snell/server.h"
#include "listener/sockets/protocol_listener.h"

namespace tarsel::listener::snell {

struct ListenerSettings {
  std::string Listen;  // "host:port" items separated by ","
  ServerSettings Server;
  std::string ObfsMode;  // "", "http" or "tls"
  // The camouflage layers switched on ("shadow-tls", "res-tls", "jls"); of them this build
  // serves ShadowTLS, with `ShadowTLS`, and JLS, with `JLS`, and refuses Restls by name.
  std::vector<std::string> Layers;
  config::ShadowTLS ShadowTLS;
  config::JLSConfig JLS;
};

// The settings as JSON text, the form a running listener reports (they hold the psk: compare,
// never log).
std::string SettingsText(const ListenerSettings& settings);

using Listener = sockets::ProtocolListener<ListenerSettings>;

// Errors: "snell inbound version %d is not supported", "snell inbound requires psk",
// "snell inbound obfs mode error: %s", "security modes are mutually exclusive: ...", a
// layer this build cannot serve, and the listen error (nothing stays open then).
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start,
                                              ListenerSettings settings);

}  // namespace tarsel::listener::snell
