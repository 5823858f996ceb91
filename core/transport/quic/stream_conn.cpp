#include "transport/quic/stream_conn.h"

#include <algorithm>

namespace tarsel::transport::quic {

namespace {

bool DeadlinePassed(nc::Deadline t) {
  return t != nc::kNoDeadline && nc::Clock::now() >= t;
}

}  // namespace

StreamConn::StreamConn(std::shared_ptr<QuicStreams> streams, uint64_t id)
    : streams_(std::move(streams)), id_(id) {
  // A stream only the peer sends on has no writing half to close.
  if (IsUnidirectional(id_) && IsClientInitiated(id_) != Quic().IsClient()) write_closed_ = true;
  // One we only send on has nothing to read.
  if (IsUnidirectional(id_) && IsClientInitiated(id_) == Quic().IsClient()) eof_ = true;
}

StreamConn::~StreamConn() {
  Close();
}

nc::Executor StreamConn::get_executor() {
  return streams_->Conn().get_executor();
}

nc::Task<nc::IoResult> StreamConn::Read(std::span<uint8_t> p) {
  // The streams (and with them the connection) stay alive while a read waits.
  auto streams = streams_;
  for (;;) {
    if (closed_) co_return nc::IoResult{0, nc::kClosed};
    if (eof_) co_return nc::IoResult{0, nc::kEOF};
    if (p.empty()) co_return nc::IoResult{};
    if (DeadlinePassed(read_deadline_)) co_return nc::IoResult{0, nc::kTimeout};
    bool fin = false;
    auto n = Quic().StreamRead(id_, p, &fin);
    if (!n) {
      if (Error err = streams->Err()) co_return nc::IoResult{0, err};
      co_return nc::IoResult{0, n.error()};
    }
    if (fin) eof_ = true;
    if (*n > 0) {
      // Reading may have freed flow-control credit that the peer is waiting for.
      streams->Conn().Flush();
      co_return nc::IoResult{*n, {}};
    }
    if (fin) co_return nc::IoResult{0, nc::kEOF};
    if (Error err = streams->Err()) co_return nc::IoResult{0, err};
    co_await readable_.Wait(read_deadline_);
  }
}

nc::Task<nc::IoResult> StreamConn::Write(std::span<const uint8_t> p) {
  auto streams = streams_;
  size_t done = 0;
  while (done < p.size()) {
    if (closed_ || write_closed_) co_return nc::IoResult{done, nc::kClosed};
    if (Error err = streams->Err()) co_return nc::IoResult{done, err};
    if (DeadlinePassed(write_deadline_)) co_return nc::IoResult{done, nc::kTimeout};
    const size_t held = Quic().StreamBuffered(id_);
    if (held < kSendBuffer) {
      const size_t n = std::min(p.size() - done, kSendBuffer - held);
      if (Error err = Quic().StreamWrite(id_, p.subspan(done, n), false))
        co_return nc::IoResult{done, err};
      done += n;
      streams->Conn().Flush();
      continue;
    }
    co_await streams->room_.Wait(write_deadline_);
  }
  co_return nc::IoResult{done, {}};
}

Error StreamConn::CloseWrite() {
  if (closed_) return nc::kClosed;
  if (write_closed_) return {};
  write_closed_ = true;
  Error err = Quic().StreamWrite(id_, {}, true);
  streams_->Conn().Flush();
  streams_->room_.Wake();
  return streams_->Err() ? Error{} : err;
}

Error StreamConn::Close() {
  if (closed_) return {};
  if (!write_closed_) CloseWrite();
  // Whatever the peer still sends would only be thrown away.
  if (!eof_) Quic().StreamStopSending(id_, 0);
  closed_ = true;
  streams_->Conn().Flush();
  streams_->Detach(id_);
  Wake();
  return {};
}

void StreamConn::Reset(uint64_t code) {
  if (closed_) return;
  if (!write_closed_) Quic().StreamReset(id_, code);
  write_closed_ = true;
  if (!eof_) Quic().StreamStopSending(id_, code);
  eof_ = true;
  streams_->Conn().Flush();
  Wake();
}

nc::Addr StreamConn::LocalAddr() {
  return streams_->Conn().Local();
}

nc::Addr StreamConn::RemoteAddr() {
  return streams_->Conn().Remote();
}

Error StreamConn::SetReadDeadline(nc::Deadline t) {
  read_deadline_ = t;
  readable_.Wake();
  return {};
}

Error StreamConn::SetWriteDeadline(nc::Deadline t) {
  write_deadline_ = t;
  streams_->room_.Wake();
  return {};
}

}  // namespace tarsel::transport::quic
