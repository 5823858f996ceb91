/*
 * Runs one stream's reads, writes and closing on the connection's executor, where the shared State
 * is changed. Read and Write await a static coroutine there; the closing calls and deadline
 * setters dispatch a lambda. Both hold shared pointers instead of the StreamConn, so the work can
 * outlast it. A waiting reader sleeps on the stream's own readable, a waiting writer on room_,
 * which the connection's streams share. A wake carries no result: the loops go back to the top and
 * test the flags, errors and deadlines again.
 */
#include "transport/quic/stream_conn.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>

namespace tarsel::transport::quic {

namespace {

bool StreamDeadlinePassed(nc::Deadline t) {
  return t != nc::kNoDeadline && nc::Clock::now() >= t;
}

}  // namespace

StreamConn::StreamConn(std::shared_ptr<QuicStreams> streams, std::shared_ptr<State> state,
                       nc::Executor user)
    : streams_(std::move(streams)), state_(std::move(state)), user_(std::move(user)) {}

// The lambda copies the shared pointers and not `this`, since it may run after the object is gone.
// After an earlier Close, CloseHere returns at once.
StreamConn::~StreamConn() {
  boost::asio::dispatch(streams_->Conn().get_executor(),
                        [streams = streams_, s = state_] { CloseHere(*streams, *s); });
}

nc::Task<nc::IoResult> StreamConn::Read(std::span<uint8_t> p) {
  auto task = ReadHere(streams_, state_, p);
  nc::IoResult r = co_await streams_->OnExecutor(std::move(task));
  co_return r;
}

nc::Task<nc::IoResult> StreamConn::ReadHere(std::shared_ptr<QuicStreams> streams,
                                            std::shared_ptr<State> s, std::span<uint8_t> p) {
  Connection& q = streams->Conn().Quic();
  for (;;) {
    // The order decides the answer: a closed stream gives kClosed even after its FIN was read, an
    // empty span succeeds without a deadline check, and a passed deadline gives kTimeout even if
    // bytes are waiting.
    if (s->closed) co_return nc::IoResult{0, nc::kClosed};
    if (s->eof) co_return nc::IoResult{0, nc::kEOF};
    if (p.empty()) co_return nc::IoResult{};
    if (StreamDeadlinePassed(s->read_deadline)) co_return nc::IoResult{0, nc::kTimeout};
    bool fin = false;
    auto n = q.StreamRead(s->id, p, &fin);
    if (!n) {
      // The connection's own error takes precedence over the stream's.
      if (Error err = streams->Err()) co_return nc::IoResult{0, err};
      co_return nc::IoResult{0, n.error()};
    }
    // Remembered for the next call: five last bytes with the FIN return {5, no error}, and the
    // following Read returns {0, kEOF}.
    if (fin) s->eof = true;
    if (*n > 0) {
      // Reading may have freed flow-control credit that the peer is waiting for.
      streams->Conn().Flush();
      co_return nc::IoResult{*n, {}};
    }
    if (fin) co_return nc::IoResult{0, nc::kEOF};
    if (Error err = streams->Err()) co_return nc::IoResult{0, err};
    co_await s->readable.Wait(s->read_deadline);
  }
}

nc::Task<nc::IoResult> StreamConn::Write(std::span<const uint8_t> p) {
  auto task = WriteHere(streams_, state_, p);
  nc::IoResult r = co_await streams_->OnExecutor(std::move(task));
  co_return r;
}

nc::Task<nc::IoResult> StreamConn::WriteHere(std::shared_ptr<QuicStreams> streams,
                                             std::shared_ptr<State> s, std::span<const uint8_t> p) {
  Connection& q = streams->Conn().Quic();
  size_t done = 0;
  // An empty write succeeds without testing the flags. On errors, `done` reports how many bytes
  // were already queued.
  while (done < p.size()) {
    if (s->closed || s->write_closed) co_return nc::IoResult{done, nc::kClosed};
    if (Error err = streams->Err()) co_return nc::IoResult{done, err};
    if (StreamDeadlinePassed(s->write_deadline)) co_return nc::IoResult{done, nc::kTimeout};
    // With 1.5 MiB unsent and 3 MiB buffered there is room for 0.5 MiB; a larger span goes in over
    // several rounds.
    const size_t room = StreamWriteRoom::For(q.StreamUnsent(s->id), q.StreamBuffered(s->id));
    if (room > 0) {
      const size_t n = std::min(p.size() - done, room);
      if (Error err = q.StreamWrite(s->id, p.subspan(done, n), false))
        co_return nc::IoResult{done, err};
      done += n;
      streams->Conn().Flush();
      continue;
    }
    co_await streams->room_.Wait(s->write_deadline);
  }
  co_return nc::IoResult{done, {}};
}

void StreamConn::CloseWriteHere(QuicStreams& streams, State& s) {
  if (s.closed || s.write_closed) return;
  s.write_closed = true;
  (void)streams.Conn().Quic().StreamWrite(s.id, {}, true);
  streams.Conn().Flush();
  // A Write waiting for room must wake to see write_closed and return kClosed.
  streams.room_.Wake();
}

void StreamConn::CloseHere(QuicStreams& streams, State& s) {
  if (s.closed) return;
  // Has to come before `closed` is set, because CloseWriteHere returns early on a closed stream
  // and no FIN would go out.
  CloseWriteHere(streams, s);
  // Whatever the peer still sends would only be thrown away.
  if (!s.eof) streams.Conn().Quic().StreamStopSending(s.id, 0);
  s.closed = true;
  streams.Conn().Flush();
  streams.Detach(s.id);
  s.readable.Wake();
  streams.room_.Wake();
}

Error StreamConn::CloseWrite() {
  boost::asio::dispatch(streams_->Conn().get_executor(),
                        [streams = streams_, s = state_] { CloseWriteHere(*streams, *s); });
  return {};
}

Error StreamConn::Close() {
  boost::asio::dispatch(streams_->Conn().get_executor(),
                        [streams = streams_, s = state_] { CloseHere(*streams, *s); });
  return {};
}

// Leaves `closed` unset so that a later Close or the destructor still detaches the stream. With
// both flags set, that close sends neither a FIN nor a second STOP_SENDING. Later reads return
// kEOF, later writes kClosed.
void StreamConn::Reset(uint64_t code) {
  boost::asio::dispatch(streams_->Conn().get_executor(), [streams = streams_, s = state_, code] {
    if (s->closed) return;
    Connection& q = streams->Conn().Quic();
    if (!s->write_closed) q.StreamReset(s->id, code);
    s->write_closed = true;
    if (!s->eof) q.StreamStopSending(s->id, code);
    s->eof = true;
    streams->Conn().Flush();
    s->readable.Wake();
    streams->room_.Wake();
  });
}

void StreamConn::LeaveWriteOpen() {
  // Marks the half closed without sending a FIN, so CloseWriteHere and Reset leave it alone, and
  // Write on this object fails with kClosed.
  boost::asio::dispatch(streams_->Conn().get_executor(), [s = state_] { s->write_closed = true; });
}

nc::Addr StreamConn::LocalAddr() {
  return streams_->Conn().Local();
}

nc::Addr StreamConn::RemoteAddr() {
  return streams_->Conn().Remote();
}

Error StreamConn::SetReadDeadline(nc::Deadline t) {
  boost::asio::dispatch(streams_->Conn().get_executor(), [s = state_, t] {
    s->read_deadline = t;
    // A waiting Read still sleeps on the old deadline; the wake makes it wait again with the new
    // one.
    s->readable.Wake();
  });
  return {};
}

Error StreamConn::SetWriteDeadline(nc::Deadline t) {
  boost::asio::dispatch(streams_->Conn().get_executor(), [streams = streams_, s = state_, t] {
    s->write_deadline = t;
    streams->room_.Wake();
  });
  return {};
}

}  // namespace tarsel::transport::quic
