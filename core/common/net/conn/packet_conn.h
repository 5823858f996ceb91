#pragma once
// The engine's packet (datagram) connection. Same model as Conn (see conn.h): coroutine
// operations that return values, one executor, deadlines on the steady clock, layers that wrap
// one and are one, Upstream for the chain.
//
// WaitReadFrom hands a datagram out in a pooled buffer instead of copying it into the
// caller's bytes: the caller owns the buffer and its block goes back to the pool when the
// buffer is released or destroyed.
#include <memory>
#include <span>
#include <vector>

#include "common/buf/buffer.h"
#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

struct ReadFromResult {
  size_t n = 0;
  Addr addr;
  Error err;
};

// One datagram in a pooled buffer (empty buffer: nothing to give back), its sender, and the
// error that came with it (data and an error may come together).
struct PacketRead {
  buf::Buffer data;
  Addr addr;
  Error err;
};

class PacketConn {
 public:
  virtual ~PacketConn() = default;

  virtual Executor get_executor() = 0;

  // One datagram; a datagram longer than p is cut to p.
  virtual Task<ReadFromResult> ReadFrom(std::span<uint8_t> p) = 0;
  // One datagram in a pooled 16384-byte block. The default reads with ReadFrom.
  virtual Task<PacketRead> WaitReadFrom();
  // Appends up to `max` datagrams that have already arrived, without waiting, and returns how
  // many it appended (0: none ready, or this connection cannot tell without waiting, the
  // default). A reader drains a burst this way before it answers.
  virtual size_t TryReadMany(std::vector<PacketRead>& out, size_t max);
  virtual Task<IoResult> WriteTo(std::span<const uint8_t> p, const Addr& addr) = 0;
  // Sends the datagrams in order to one address; n is how many went out. The default writes
  // them one by one.
  virtual Task<IoResult> WriteManyTo(std::span<const std::vector<uint8_t>> datagrams,
                                     const Addr& addr);

  virtual Error Close() = 0;
  virtual Addr LocalAddr() = 0;

  virtual Error SetDeadline(Deadline t);
  virtual Error SetReadDeadline(Deadline t) = 0;
  virtual Error SetWriteDeadline(Deadline t) = 0;

  virtual PacketConn* Upstream() { return nullptr; }
  virtual bool ReaderReplaceable() { return false; }
  virtual bool WriterReplaceable() { return false; }
};

using PacketConnPtr = std::shared_ptr<PacketConn>;

}  // namespace tarsel::common::net::conn
