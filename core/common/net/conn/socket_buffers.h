#pragma once
// The kernel buffers of the UDP socket under a datagram connection: transports that send in
// bursts (a window of datagrams per flush) lose most of a burst in the default receive buffer.
#include <boost/asio/ip/udp.hpp>

#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::conn {

// Whether a size above the system's maximum is asked for where the process may (root, or
// CAP_NET_ADMIN), or capped at that maximum.
enum class BufferLimit { kSystem, kBeyondSystem };

// Sets the send and receive buffers of `socket`.
void SetSocketBuffers(boost::asio::ip::udp::socket& socket, int bytes,
                      BufferLimit limit = BufferLimit::kSystem);

// Sets the send and receive buffers of the UDP socket under `pc`, when there is one.
void SetSocketBuffers(PacketConn& pc, int bytes, BufferLimit limit = BufferLimit::kSystem);

}  // namespace tarsel::common::net::conn
