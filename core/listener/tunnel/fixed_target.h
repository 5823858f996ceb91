#pragma once
// Fixed-target tunnels: a local TCP or UDP port whose every connection or datagram goes to
// the tunnel as traffic to one fixed target, optionally through one named proxy.
#include <memory>
#include <string>
#include <vector>

#include "adapter/inbound/addition.h"
#include "component/listen/listen_config.h"
#include "component/listen/tcp_server.h"
#include "constant/tunnel.h"
#include "listener/sockets/started_server.h"
#include "listener/sockets/udp_server.h"

namespace tarsel::listener::tunnel {

using Additions = std::vector<adapter::inbound::Addition>;
using TunnelPtr = std::shared_ptr<constant::Tunnel>;
using common::net::conn::Executor;

using Listener = sockets::StartedServer<component::listen::TcpServer>;
using PacketConn = sockets::StartedServer<sockets::UdpServer>;

// "invalid target address %s" for a target that cannot be carried; listen errors unchanged.
// A non-empty `proxy` forces every connection through that proxy or group.
Result<std::shared_ptr<Listener>> New(Executor ex, const std::string& address,
                                      const std::string& target, const std::string& proxy,
                                      const component::listen::ListenConfig& lc, TunnelPtr tunnel,
                                      Additions additions = {});
Result<std::shared_ptr<PacketConn>> NewUDP(Executor ex, const std::string& address,
                                           const std::string& target, const std::string& proxy,
                                           const component::listen::ListenConfig& lc,
                                           TunnelPtr tunnel, Additions additions = {});

}  // namespace tarsel::listener::tunnel
