#pragma once
// The wrappers every adapter returns its connections through: they carry the chain of adapter
// names (and their providers) for the statistics, and make read deadlines work on protocol
// layers that are not system sockets.
#include <memory>
#include <string>

#include "adapter/outbound/proxy_adapter.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::adapter::outbound {

// Wraps a stream made by `adapter` and appends the adapter to its chains.
constant::ConnPtr NewConn(common::net::conn::ConnPtr c, const constant::ProxyAdapter& adapter);

// Wraps a packet connection made by `adapter` (whose ResolveUDP the connection's ResolveUDP
// calls) and appends the adapter to its chains. The connection keeps a shared adapter alive.
constant::PacketConnPtr NewPacketConn(common::net::conn::PacketConnPtr pc, ProxyAdapter& adapter);

}  // namespace tarsel::adapter::outbound
