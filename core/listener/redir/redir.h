#pragma once
// The redirect listener. Learning the destination a redirected client meant is not available
// on the platforms this engine serves, so each accepted connection is closed at once; the
// listener exists so that "redir-port" and "redir" entries behave the same everywhere.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "component/listen/tcp_server.h"
#include "constant/tunnel.h"
#include "listener/sockets/started_server.h"

namespace tarsel::listener::redir {

using Listener = sockets::StartedServer<component::listen::TcpServer>;

Result<std::shared_ptr<Listener>> New(common::net::conn::Executor ex, const std::string& address,
                                      std::shared_ptr<constant::Tunnel> tunnel,
                                      std::vector<adapter::inbound::Addition> additions = {});

}  // namespace tarsel::listener::redir
