#pragma once
// Packet connection wrappers.
//
// Every PacketConn already hands datagrams out in pooled 16384-byte blocks (WaitReadFrom), so
// NewEnhancePacketConn is the connection itself. The wrappers keep an owner alive for the life
// of the connection (NewRefPacketConn) and keep datagrams of several writers from interleaving
// inside a transport that frames them (NewThreadSafePacketConn).
#include <memory>

#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::packet {

using EnhancePacketConn = conn::PacketConn;

conn::PacketConnPtr NewEnhancePacketConn(conn::PacketConnPtr pc);
// Keeps `ref` alive as long as the returned connection.
conn::PacketConnPtr NewRefPacketConn(conn::PacketConnPtr pc, std::shared_ptr<const void> ref);
// WriteTo calls run one at a time, whole; reads are not locked.
conn::PacketConnPtr NewThreadSafePacketConn(conn::PacketConnPtr pc);

}  // namespace tarsel::common::net::packet
