#pragma once
// The SOCKS TCP listener: SOCKS4, SOCKS4a and SOCKS5 on one address, chosen by the first
// byte. CONNECT streams go to the tunnel; a SOCKS5 UDP ASSOCIATE connection is held open (and
// counted as an association) until the client closes it.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/net/buffered_conn.h"
#include "component/listen/listen_config.h"
#include "constant/tunnel.h"
#include "listener/auth/authenticator.h"
#include "listener/config/auth_server.h"
#include "listener/sockets/proxy_listener.h"

namespace tarsel::listener::socks {

using common::net::conn::ConnPtr;
using common::net::conn::Executor;
using common::net::conn::Task;
using Additions = std::vector<adapter::inbound::Addition>;
using TunnelPtr = std::shared_ptr<constant::Tunnel>;
// Serve one connection whose first byte (4 or 5) has been peeked; the mixed listener calls
// them too. The client's user name reaches the Metadata only when an authenticator verified
// it.
Task<void> HandleSocks4(std::shared_ptr<common::net::BufferedConn> conn, TunnelPtr tunnel,
                        auth::AuthStorePtr store, Additions additions);
Task<void> HandleSocks5(std::shared_ptr<common::net::BufferedConn> conn, TunnelPtr tunnel,
                        auth::AuthStorePtr store, Additions additions);

// The SOCKS TCP listeners (sockets::StartProxy): a default one names its connections
// "DEFAULT-SOCKS".
extern const sockets::ProxyKind kProxyKind;

}  // namespace tarsel::listener::socks
