#pragma once
// The engine's TCP keep-alive settings for the connections the TUN stack terminates, as for
// the sockets its listeners accept: without probes, a connection whose peer vanished without a
// FIN (a program killed while the kernel gave up resending it, a namespace deleted) would stay
// open in the stack, and its relay with it, for good.
#include "component/keepalive/keepalive.h"
#include "netstack/tcp_connection.h"

namespace tarsel::listener::tun {

// Zero values take the socket defaults (15 s idle, 15 s between probes, 9 probes); disabled
// keep-alive leaves the stack's off.
netstack::TcpSettings::KeepAlive StackKeepAlive(const component::keepalive::Config& config);

}  // namespace tarsel::listener::tun
