#pragma once
// One QUIC stream as an engine stream connection. Reads take the stream's in-order bytes (kEOF
// after the peer's FIN, its reset as an error); writes wait for StreamWriteRoom, so a slow
// peer slows the writer down instead of growing memory; CloseWrite sends FIN. Close sends FIN
// if it was not sent and asks the peer to stop sending. When the connection ends, every
// operation fails with its error.
//
// The stream belongs to the executor of the coroutine that opened or accepted it (many flows
// on their own strands share one QUIC connection): each operation hops to the connection's
// executor and back; Close and the deadline setters run there (at once when called on it).
#include <memory>

#include "common/net/conn/conn.h"
#include "transport/quic/stream_write_room.h"
#include "transport/quic/streams.h"

namespace tarsel::transport::quic {

// What the connection's executor keeps of one stream.
struct StreamConnState {
  uint64_t id = 0;
  nc::Waiters readable;
  nc::Deadline read_deadline = nc::kNoDeadline;
  nc::Deadline write_deadline = nc::kNoDeadline;
  bool eof = false;
  bool write_closed = false;
  bool closed = false;
};

class StreamConn final : public nc::Conn {
 public:
  using State = StreamConnState;

  StreamConn(std::shared_ptr<QuicStreams> streams, std::shared_ptr<State> state, nc::Executor user);
  ~StreamConn() override;

  uint64_t Id() const { return state_->id; }
  // Abandons both directions with `code` (RESET_STREAM and STOP_SENDING).
  void Reset(uint64_t code);
  // Hands the writing half to other code that writes the connection's stream directly (an
  // HTTP/3 layer answering a request read through this connection): Close no longer ends it.
  void LeaveWriteOpen();

  nc::Executor get_executor() override { return user_; }
  nc::Task<nc::IoResult> Read(std::span<uint8_t> p) override;
  nc::Task<nc::IoResult> Write(std::span<const uint8_t> p) override;
  Error Close() override;
  Error CloseWrite() override;
  nc::Addr LocalAddr() override;
  nc::Addr RemoteAddr() override;
  Error SetReadDeadline(nc::Deadline t) override;
  Error SetWriteDeadline(nc::Deadline t) override;

 private:
  friend class QuicStreams;
  static nc::Task<nc::IoResult> ReadHere(std::shared_ptr<QuicStreams> streams,
                                         std::shared_ptr<State> s, std::span<uint8_t> p);
  static nc::Task<nc::IoResult> WriteHere(std::shared_ptr<QuicStreams> streams,
                                          std::shared_ptr<State> s, std::span<const uint8_t> p);
  static void CloseWriteHere(QuicStreams& streams, State& s);
  static void CloseHere(QuicStreams& streams, State& s);

  std::shared_ptr<QuicStreams> streams_;
  std::shared_ptr<State> state_;
  nc::Executor user_;
};

}  // namespace tarsel::transport::quic
