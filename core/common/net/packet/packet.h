#pragma once
// Packet connection wrappers.
//
// Every packet connection of the engine already hands datagrams out in pooled 16384-byte
// blocks (WaitReadFrom is part of PacketConn, and a UdpConn receives straight into the block
// once the socket is readable), so every one already is an enhanced packet connection and
// NewEnhancePacketConn gives it back as it is.
//
// The other two wrappers pass every operation to the connection they wrap and say
// ReaderReplaceable, so the relay can go past them:
// - NewRefPacketConn keeps an owner (the client that made the connection) alive as long as the
//   wrapper, and for the whole of every call made through it, even when the wrapper is dropped
//   while the call waits;
// - NewThreadSafePacketConn lets one WriteTo run at a time, whole, for writers on any executor
//   or thread, so datagrams of several writers never interleave inside a transport that frames
//   them. Reads are not locked. It is not WriterReplaceable: writes must come through the lock.
#include <memory>
#include <span>

#include "common/net/conn/layer_conn.h"
#include "common/net/conn/packet_conn.h"

namespace tarsel::common::net::packet {

using EnhancePacketConn = conn::PacketConn;

// The base of these wrappers: passes every operation to the wrapped connection (`inner_`) and
// says ReaderReplaceable and WriterReplaceable. A wrapper overrides what it changes.
class PassThrough : public conn::LayerPacketConn {
 public:
  using LayerPacketConn::LayerPacketConn;
  conn::Task<conn::ReadFromResult> ReadFrom(std::span<uint8_t> p) override {
    return inner_->ReadFrom(p);
  }
  conn::Task<conn::PacketRead> WaitReadFrom() override { return inner_->WaitReadFrom(); }
  conn::Task<conn::IoResult> WriteTo(std::span<const uint8_t> p, const conn::Addr& a) override {
    return inner_->WriteTo(p, a);
  }
  bool ReaderReplaceable() override { return true; }
  bool WriterReplaceable() override { return true; }
};

conn::PacketConnPtr NewEnhancePacketConn(conn::PacketConnPtr pc);
conn::PacketConnPtr NewRefPacketConn(conn::PacketConnPtr pc, std::shared_ptr<const void> ref);
conn::PacketConnPtr NewThreadSafePacketConn(conn::PacketConnPtr pc);

}  // namespace tarsel::common::net::packet
