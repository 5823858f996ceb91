#pragma once
// The stream and packet objects of the adapters that carry nothing (REJECT and its kin, and
// rematch).
#include "adapter/outbound/reject.h"
#include "common/net/conn/conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::adapter::outbound {

// Reads and writes end at once.
common::net::conn::ConnPtr NewNopConn(common::net::conn::Executor ex);
// Reads wait kDropWait (through `wait` when given; a close ends the wait) and then end;
// writes fail at once.
common::net::conn::ConnPtr NewDropConn(common::net::conn::Executor ex, DropWait wait);
// Discards every packet written; reads end at once.
common::net::conn::PacketConnPtr NewNopPacketConn(common::net::conn::Executor ex);

}  // namespace tarsel::adapter::outbound
