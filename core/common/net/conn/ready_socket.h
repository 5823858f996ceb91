#pragma once
// ReadySocket: reads and writes on a TCP connection's socket that go straight to the system
// when the socket is ready. A read or write through the executor costs a trip through its queue
// (often a wake-up of another thread) even when the socket has bytes or room at once; the bulk
// loops of the cipher and TLS streams try the system call first and wait only when it would block.
//
// A connection that has had a deadline keeps to its own Read and Write, which honour it; so do
// all connections on systems other than Linux.
#include <boost/asio/buffer.hpp>
#include <optional>
#include <span>

#include "common/net/conn/conn.h"
#include "common/net/conn/tcp_conn.h"

namespace tarsel::common::net::conn {

class ReadySocket {
 public:
  // The TCP connection under `c` when the direct calls may be used on it, else null.
  static TcpConn* Direct(Conn& c);

  explicit ReadySocket(TcpConn& c) : c_(c) {}

  // Whether the calls go to the system directly now (else through Read and Write, which take
  // one buffer at a time).
  bool Ready() const;

  // Reads at least one byte into the buffers, in order; kEOF at the end of the stream.
  Task<IoResult> ReadSome(std::span<const boost::asio::mutable_buffer> buffers);
  // One read without waiting, only while Ready(): nothing when the socket has no bytes yet
  // (also when it is not Ready), else what ReadSome would give.
  std::optional<IoResult> TryReadSome(std::span<const boost::asio::mutable_buffer> buffers);
  // Waits until the socket has bytes (or its end, or a failure) for TryReadSome.
  Task<Error> WaitReadable();
  // Writes all bytes of the buffers, in order; the count is of bytes written.
  Task<IoResult> WriteAll(std::span<const boost::asio::const_buffer> buffers);

 private:
  // After this many calls in a row that did not wait, the loop lets the executor run others.
  static constexpr int kImmediateBudget = 16;
  Task<void> Spend();

  TcpConn& c_;
  int immediate_ = 0;
};

}  // namespace tarsel::common::net::conn
