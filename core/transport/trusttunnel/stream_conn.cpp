#include "transport/trusttunnel/stream_conn.h"

#include "common/net/conn/errors.h"

namespace tarsel::transport::trusttunnel {

namespace conn = common::net::conn;

StreamConn::StreamConn(conn::Executor ex, ExchangeBodyPtr stream, bool answered)
    : ex_(std::move(ex)), stream_(std::move(stream)), answered_(answered), deadline_(ex_) {}

StreamConn::~StreamConn() {
  Close();
}

void StreamConn::Setup(Error err) {
  if (answered_) return;
  answered_ = true;
  answer_err_ = std::move(err);
  answer_.Wake();
}

conn::Task<void> StreamConn::Closed() {
  auto self = shared_from_this();
  while (!closed_)
    co_await closing_.Wait();
}

conn::Task<conn::IoResult> StreamConn::Read(std::span<uint8_t> p) {
  auto self = shared_from_this();
  while (!answered_)
    co_await answer_.Wait();
  if (answer_err_) co_return conn::IoResult{0, answer_err_};
  auto r = co_await stream_->Read(p);
  co_return r;
}

conn::Task<conn::IoResult> StreamConn::Write(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  if (closed_ || refuse_writes_) co_return conn::IoResult{0, conn::kClosed};
  auto r = co_await stream_->Write(p);
  co_return r;
}

Error StreamConn::CloseWrite() {
  if (closed_) return {};
  stream_->EndWrite();
  return {};
}

Error StreamConn::Close() {
  if (closed_) return {};
  closed_ = true;
  Setup(conn::kClosed);
  deadline_.cancel();
  stream_->Close();
  closing_.Wake();
  if (auto fn = std::move(on_close_)) fn();
  return {};
}

Error StreamConn::SetDeadline(conn::Deadline t) {
  if (t == conn::kNoDeadline) {
    deadline_.cancel();
    return {};
  }
  deadline_.expires_at(t);
  deadline_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->Close();
  });
  return {};
}

}  // namespace tarsel::transport::trusttunnel
