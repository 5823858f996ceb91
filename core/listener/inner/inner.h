#pragma once
// The inner listener: the engine's own connections (provider downloads, the fallback servers
// of protocol listeners) enter the tunnel like a client's, as Inner connections that the tunnel
// already lets through while the configuration's providers load.
#include <memory>
#include <string>
#include <utility>

#include "common/errors/result.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"
#include "constant/tunnel.h"

namespace tarsel::listener::inner {

// Stores the tunnel that later calls use; the control part calls it on every configuration
// apply.
void New(std::shared_ptr<constant::Tunnel> tunnel);
// The stored tunnel (null before the first apply).
std::shared_ptr<constant::Tunnel> GetTunnel();

// One end of an in-memory stream whose other end the tunnel handles as a connection to
// `address` ("host:port"), through `proxy` when it is not empty. The stream belongs to the
// awaiting coroutine's executor and ends when the tunnel gives the connection up.
common::net::conn::Task<Result<common::net::conn::ConnPtr>> HandleTcp(
    std::shared_ptr<constant::Tunnel> tunnel, std::string address, std::string proxy);

// A packet connection whose writes enter the tunnel as datagrams of one flow and whose reads
// return the flow's replies, with `address` (only checked) as the remote address. The
// connection belongs to the awaiting coroutine's executor; replies may arrive from any.
common::net::conn::Task<
    Result<std::pair<common::net::conn::PacketConnPtr, common::net::conn::Addr>>>
HandleUdp(std::shared_ptr<constant::Tunnel> tunnel, std::string network, std::string address,
          std::string proxy);

}  // namespace tarsel::listener::inner
