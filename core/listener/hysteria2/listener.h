#pragma once
// The Hysteria2 server on every listen address (one UDP socket each): authenticated clients'
// streams and UDP sessions go to the tunnel through the shared handler; everyone else meets
// an HTTP/3 web server (the masquerade, else 404). With `realm-opts` enabled the server also
// registers itself in a realm, so clients find it by name behind a NAT.
#include <memory>
#include <string>
#include <vector>

#include "component/listen/run_on.h"
#include "listener/hysteria2/server_config.h"
#include "listener/sockets/protocol_listener.h"
#include "transport/hysteria2/realm/owner.h"
#include "transport/hysteria2/server.h"

namespace tarsel::listener::hysteria2 {

// The settings as JSON text, the form a running listener reports (they hold passwords:
// compare, never log).
std::string SettingsText(const Hysteria2Server& config);

// What a running server listens on: its UDP sockets' addresses, the QUIC server on them and,
// with `realm-opts` enabled, the realm registration.
class RunningServer {
 public:
  std::vector<common::net::conn::Addr> AddrList() const { return addrs; }
  // Stops the registration and the server; its ports are free on return. Idempotent.
  Error Close();

  std::vector<common::net::conn::Addr> addrs;
  // servers[i] runs on strands[i].
  std::vector<std::shared_ptr<transport::hysteria2::Server>> servers;
  std::vector<component::listen::Strand> strands;
  std::shared_ptr<transport::hysteria2::realm::Owner> owner;

 private:
  bool closed_ = false;
};

using Listener = sockets::ProtocolListener<Hysteria2Server, RunningServer>;

// Without additions: inbound name "DEFAULT-HYSTERIA2" and no special rules. Nothing stays
// open after a failure.
Result<std::shared_ptr<Listener>> NewListener(sockets::ListenerStart start, Hysteria2Server config);

}  // namespace tarsel::listener::hysteria2
