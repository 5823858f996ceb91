#pragma once
// The server side of one Snell connection: opens the Snell stream and serves its requests one
// after another (ping, connect, connect-and-keep, and UDP when allowed), handing streams and
// datagrams to the tunnel.
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/net/conn/conn.h"
#include "constant/tunnel.h"

namespace tarsel::listener::snell {

struct ServerSettings {
  std::string psk;
  int version = 4;  // 1 to 5; 5 is framed as 4
  bool udp = false;
};

// Serves `accepted` (already unwrapped from any camouflage) until its last request ends, then
// closes it. The first request must arrive within the accept's handshake time-out. A user that
// a camouflage layer authenticated (in `additions`) wins over the client id the client names.
common::net::conn::Task<void> ServeConn(common::net::conn::ConnPtr accepted,
                                        common::net::conn::ConnPtr layered, ServerSettings settings,
                                        std::shared_ptr<constant::Tunnel> tunnel,
                                        std::vector<adapter::inbound::Addition> additions);

}  // namespace tarsel::listener::snell
