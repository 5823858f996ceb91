#pragma once
// The ShadowQUIC server: on every listen address a UDP socket with a QUIC listener whose TLS
// takes only clients that prove a JLS user; proxied streams go to the tunnel through the shared
// handler and UDP packets as inbound packets, both with the inbound type ShadowQuic and the user.
#include <memory>
#include <vector>

#include "common/net/conn/conn.h"
#include "listener/shadowquic/server_config.h"
#include "listener/sockets/listener_start.h"
#include "listener/sockets/quic_servers.h"
#include "transport/shadowquic/server.h"

namespace tarsel::listener::shadowquic {

// The JLS server name when the upstream's "sni" is empty: the host of "host:port" when it is a
// name (not an IP address, no ":"); else empty.
std::string DefaultJlsServerName(const std::string& upstream_addr);

class Listener {
 public:
  // Without additions the listener is a default one: inbound name "DEFAULT-SHADOWQUIC". Nothing
  // stays open after a failure.
  static Result<std::shared_ptr<Listener>> New(sockets::ListenerStart start,
                                               ShadowQuicServer config);
  ~Listener();

  std::vector<common::net::conn::Addr> AddrList() const;
  Error Close();

 private:
  Listener() = default;
  sockets::QuicServers<transport::shadowquic::Server> servers_;
};

}  // namespace tarsel::listener::shadowquic
