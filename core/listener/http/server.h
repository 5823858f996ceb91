#pragma once
// The local HTTP proxy: plain requests are forwarded through the tunnel, CONNECT hands the
// stream over to it, WebSocket upgrades are relayed.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "component/listen/listen_config.h"
#include "constant/tunnel.h"
#include "listener/auth/authenticator.h"
#include "listener/config/auth_server.h"
#include "listener/sockets/proxy_listener.h"

namespace tarsel::listener::http {

using common::net::conn::ConnPtr;
using common::net::conn::Executor;
using common::net::conn::Task;
using Additions = std::vector<adapter::inbound::Addition>;
using TunnelPtr = std::shared_ptr<constant::Tunnel>;
// Serves one accepted client connection until it ends or is handed to the tunnel; the
// mixed listener calls it too. The authenticator is read from `store` once.
Task<void> HandleConn(ConnPtr c, TunnelPtr tunnel, auth::AuthStorePtr store, Additions additions);

// The HTTP proxy listeners (sockets::StartProxy): a default one names its connections
// "DEFAULT-HTTP".
extern const sockets::ProxyKind kProxyKind;

}  // namespace tarsel::listener::http
