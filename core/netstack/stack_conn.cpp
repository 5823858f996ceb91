#include "netstack/stack_conn.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "netstack/stack.h"

namespace tarsel::netstack {

namespace conn = common::net::conn;

namespace {

conn::Task<void> WaitUntil(boost::asio::steady_timer& timer, conn::Deadline deadline) {
  timer.expires_at(deadline == conn::kNoDeadline ? conn::Deadline::max() : deadline);
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

bool Passed(conn::Deadline d) {
  return d != conn::kNoDeadline && conn::Clock::now() >= d;
}

}  // namespace

StackConn::StackConn(std::shared_ptr<Stack> stack, std::shared_ptr<TcpEntry> entry)
    : stack_(std::move(stack)), entry_(std::move(entry)) {}

StackConn::~StackConn() {
  if (closed_) return;
  // A stream dropped without Close still ends its connection, on the stack's strand.
  boost::asio::post(stack_->get_executor(), [stack = stack_, entry = entry_] {
    entry->tcp->Close(TcpConnection::Clock::now());
    stack->AfterChange(entry);
  });
}

conn::Executor StackConn::get_executor() {
  return stack_->get_executor();
}

Error StackConn::Failure() const {
  const std::string& why = entry_->tcp->failure();
  if (why.empty()) return conn::kClosed;
  return Error::New(why);
}

conn::Task<conn::IoResult> StackConn::Read(std::span<uint8_t> p) {
  for (;;) {
    TcpConnection& tcp = *entry_->tcp;
    if (closed_) co_return conn::IoResult{0, conn::kClosed};
    if (p.empty()) co_return conn::IoResult{};
    if (tcp.Readable() > 0) {
      const size_t n = tcp.Read(p);
      stack_->AfterChange(entry_);
      co_return conn::IoResult{n, {}};
    }
    if (tcp.ReadEnded()) co_return conn::IoResult{0, conn::kEOF};
    if (tcp.Finished() || stack_->closed()) co_return conn::IoResult{0, Failure()};
    if (Passed(read_deadline_)) co_return conn::IoResult{0, conn::kTimeout};
    co_await WaitUntil(entry_->read_wake, read_deadline_);
  }
}

conn::Task<conn::IoResult> StackConn::Write(std::span<const uint8_t> p) {
  size_t total = 0;
  while (total < p.size()) {
    TcpConnection& tcp = *entry_->tcp;
    if (closed_) co_return conn::IoResult{total, conn::kClosed};
    if (!tcp.CanWrite() || stack_->closed())
      co_return conn::IoResult{total, tcp.Finished() ? Failure() : conn::kClosedPipe};
    if (Passed(write_deadline_)) co_return conn::IoResult{total, conn::kTimeout};
    const size_t n = tcp.Write(p.subspan(total), TcpConnection::Clock::now());
    total += n;
    stack_->AfterChange(entry_);
    if (n == 0) co_await WaitUntil(entry_->write_wake, write_deadline_);
  }
  co_return conn::IoResult{total, {}};
}

Error StackConn::Close() {
  if (closed_) return {};
  closed_ = true;
  entry_->tcp->Close(TcpConnection::Clock::now());
  stack_->AfterChange(entry_);
  return {};
}

Error StackConn::CloseWrite() {
  entry_->tcp->Shutdown(TcpConnection::Clock::now());
  stack_->AfterChange(entry_);
  return {};
}

conn::Addr StackConn::LocalAddr() {
  return conn::Addr::Tcp(entry_->destination.address, entry_->destination.port);
}

conn::Addr StackConn::RemoteAddr() {
  return conn::Addr::Tcp(entry_->source.address, entry_->source.port);
}

Error StackConn::SetReadDeadline(conn::Deadline t) {
  read_deadline_ = t;
  entry_->read_wake.cancel();
  return {};
}

Error StackConn::SetWriteDeadline(conn::Deadline t) {
  write_deadline_ = t;
  entry_->write_wake.cancel();
  return {};
}

}  // namespace tarsel::netstack
