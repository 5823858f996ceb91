#pragma once
// The SOCKS5 UDP listener: datagrams in the SOCKS5 UDP framing go to the tunnel, answers go
// back to the sender in the same framing. Only a client that holds a live UDP ASSOCIATE
// control connection (and, where the LAN lists apply, passes them) is served: anyone else's
// datagrams are dropped, so the port is no open relay.
#include <memory>
#include <string>

#include "listener/config/auth_server.h"
#include "listener/sockets/started_server.h"
#include "listener/sockets/udp_server.h"
#include "listener/socks/tcp.h"

namespace tarsel::listener::socks {

using UDPListener = sockets::StartedServer<sockets::UdpServer>;

// Without additions its datagrams are named "DEFAULT-SOCKS".
Result<std::shared_ptr<UDPListener>> NewUDP(Executor ex, const std::string& address,
                                            TunnelPtr tunnel, Additions additions = {});
// Of `config` only Listen and AuthStore are read.
Result<std::shared_ptr<UDPListener>> NewUDPWithConfig(Executor ex,
                                                      const component::listen::ListenConfig& lc,
                                                      TunnelPtr tunnel, Additions additions,
                                                      const config::AuthServer& config);

}  // namespace tarsel::listener::socks
