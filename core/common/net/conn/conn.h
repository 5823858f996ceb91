#pragma once
// The engine's stream connection.
//
// Model
// - Every stream the engine touches is a `Conn`: a TCP socket (TcpConn), and every layer put
//   on top of one (TLS, WebSocket, a cipher, a multiplexed sub-stream, a protocol codec, the
//   buffered and deadline wrappers, the statistics tracker). A layer holds the connection it
//   wraps (`std::shared_ptr<Conn>`) and is itself a Conn, so layers compose by wrapping.
// - Operations that wait are coroutines (`Task<T>` = boost::asio::awaitable<T>). They return
//   values, never throw for expected failures: IoResult{n, err} for reads and writes (a write
//   that fails part way reports what it wrote), Error for the rest. kEOF ends a stream.
// - Executor rule: a connection and all its layers belong to one executor (a strand in the
//   engine; the executor of the coroutine that made the innermost socket). Every operation,
//   Close and the deadline setters included, is called from that executor; code running
//   elsewhere posts to `get_executor()`. Layers therefore need no locks of their own.
// - One read and one write may be in flight at the same time (from two coroutines), not two
//   reads or two writes.
// - Deadlines are points in time on the steady clock; kNoDeadline clears one. A passed
//   deadline fails the pending and every later operation of that direction with kTimeout
//   until it is moved.
// - Chain: `Upstream()` is the wrapped connection. A layer that holds no pending bytes and
//   changes nothing on reads says `ReaderReplaceable()` (and `WriterReplaceable()` for
//   writes); the stream copy (Copy, used by the relay) then goes past it to the innermost
//   connection, where two TCP sockets are joined by the kernel (splice) or copied
//   directly with one pooled block.
// - g++ 12 can destroy the hidden object of a structured binding whose initialiser contains
//   co_await (`auto [ec, n] = co_await ...`) too early; bind the result to a named variable
//   and take its parts from there. Likewise avoid a co_await nested in another co_await's
//   arguments inside a loop; await into a variable first.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/buf/buffer.h"
#include "common/errors/errors.h"
#include "common/net/conn/addr.h"
#include "common/net/conn/errors.h"

namespace tarsel::common::net::conn {

template <class T>
using Task = boost::asio::awaitable<T>;
using Executor = boost::asio::any_io_executor;
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline{};

// Bytes moved and the error that stopped the operation (empty when it completed).
struct IoResult {
  size_t n = 0;
  Error err;
};

// Something that counts bytes moving through a layer (the statistics tracker). The stream copy
// reports to it directly when it bypasses the layer.
class ByteCounter {
 public:
  virtual ~ByteCounter() = default;
  virtual void Count(int64_t n) = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;

  virtual Executor get_executor() = 0;

  // Reads at least one byte into p (unless p is empty) or fails; kEOF at the end.
  virtual Task<IoResult> Read(std::span<uint8_t> p) = 0;
  // Writes all of p or fails, reporting how much was written.
  virtual Task<IoResult> Write(std::span<const uint8_t> p) = 0;
  // Reads into the buffer's free room and extends it. The default calls Read.
  virtual Task<Error> ReadBuffer(buf::Buffer& b);
  // Writes the buffer's unread bytes and releases it. The default calls Write.
  virtual Task<Error> WriteBuffer(buf::Buffer b);

  virtual Error Close() = 0;
  // Half-close: no more writes, reads go on. The default passes it to the upstream and, at the
  // innermost layer, closes the connection.
  virtual Error CloseWrite();

  virtual Addr LocalAddr() = 0;
  virtual Addr RemoteAddr() = 0;

  // The default sets both deadlines.
  virtual Error SetDeadline(Deadline t);
  virtual Error SetReadDeadline(Deadline t) = 0;
  virtual Error SetWriteDeadline(Deadline t) = 0;

  // --- the chain of layers ---
  // The wrapped connection, or null for the innermost one.
  virtual Conn* Upstream() { return nullptr; }
  virtual bool ReaderReplaceable() { return false; }
  virtual bool WriterReplaceable() { return false; }
  // True for a layer that is not replaceable now but may become so (an early connection, a
  // layer that stops framing once it has seen the first bytes); the copy then moves one block
  // at a time through it and looks again.
  virtual bool ReaderPossiblyReplaceable() { return false; }
  virtual bool WriterPossiblyReplaceable() { return false; }
  // Bytes the layer holds that a reader going past it must take first (null buffer: none).
  virtual buf::Buffer ReadCached() { return {}; }
  // Counting layers return their counters so that a copy going past them still counts.
  virtual ByteCounter* ReadCounter() { return nullptr; }
  virtual ByteCounter* WriteCounter() { return nullptr; }
  // An early connection answers whether it still has to finish its handshake on the first
  // write; other layers have no answer.
  virtual std::optional<bool> NeedHandshake() { return std::nullopt; }
};

using ConnPtr = std::shared_ptr<Conn>;

// The innermost reader: steps inward while the layer says ReaderReplaceable.
Conn* UnwrapReader(Conn* c);
// The same for writers.
Conn* UnwrapWriter(Conn* c);

}  // namespace tarsel::common::net::conn
