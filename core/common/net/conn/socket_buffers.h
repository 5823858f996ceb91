#pragma once
// The kernel buffers of the UDP socket under a datagram connection: transports that send in
// bursts (a window of datagrams per flush) lose most of a burst in the default receive buffer.
#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::conn {

// Sets the send and receive buffers of the UDP socket under `pc`, when there is one (the
// kernel caps them at its maximum).
void SetSocketBuffers(PacketConn& pc, int bytes);

}  // namespace tarsel::common::net::conn
