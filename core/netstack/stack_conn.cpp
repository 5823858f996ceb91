/*
 * Turns one connection of the stack into a stream of coroutine reads and writes. Reading and
 * writing share one pattern: a loop tests the connection's state, moves what it can, tells the
 * stack through AfterChange, and otherwise sleeps on a timer of the shared TcpEntry until it is
 * cancelled or the deadline comes. Copying into a plain TCP socket skips the intermediate block
 * and has two senders, the copy loop and a hook run at the end of a packet batch. Apart from the
 * destructor, which posts, the methods touch the connection directly and so belong on the stack's
 * strand.
 */
#include "netstack/stack_conn.h"

#include <array>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/op_deadline.h"
#include "common/net/conn/tcp_conn.h"
#include "netstack/stack.h"

namespace tarsel::netstack {

namespace conn = common::net::conn;

namespace {

// The timer serves as an event: cancelling it wakes the waiter early. The error code is dropped
// because expiry and cancellation mean the same to the callers, which loop and test their state
// again. Setting the expiry also cancels a wait already pending on this timer, so it suits one
// waiter at a time.
conn::Task<void> WaitUntil(boost::asio::steady_timer& timer, conn::Deadline deadline) {
  timer.expires_at(deadline == conn::kNoDeadline ? conn::Deadline::max() : deadline);
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

bool Passed(conn::Deadline d) {
  return d != conn::kNoDeadline && conn::Clock::now() >= d;
}

// The block a copy through Read or Write moves at a time.
constexpr size_t kCopyBlock = 65536;

// Buffers of one send into a socket: Asio passes no more to the system.
constexpr size_t kMaxSendSpans = 64;

// Puts a socket into non-blocking mode for as long as it lives, then back as it was. A socket
// already non-blocking is left alone: its mode is not written from here while the other
// direction may use the socket on another thread.
class NonBlockingScope {
 public:
  explicit NonBlockingScope(boost::asio::ip::tcp::socket& socket)
      : socket_(socket), was_(socket.non_blocking()) {
    if (!was_) socket_.non_blocking(true, error_);
  }
  ~NonBlockingScope() {
    boost::system::error_code ignored;
    if (!was_) socket_.non_blocking(false, ignored);
  }
  const boost::system::error_code& error() const { return error_; }

 private:
  boost::asio::ip::tcp::socket& socket_;
  bool was_;
  boost::system::error_code error_;
};

}  // namespace

StackConn::StackConn(std::shared_ptr<Stack> stack, std::shared_ptr<TcpEntry> entry)
    : stack_(std::move(stack)), entry_(std::move(entry)) {}

// The posted handler holds its own references to the stack and the entry, not `this`, which is
// gone by the time it runs.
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

// A connection that ended without a recorded reason reports kClosed.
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
    // Buffered bytes come before the end of the stream, a failure or a passed deadline, so data
    // that arrived ahead of any of these is still delivered.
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

// Keeps the order of tests in Read but consumes nothing, so the caller can send the bytes in
// place.
conn::Task<Error> StackConn::WaitReadable() {
  for (;;) {
    TcpConnection& tcp = *entry_->tcp;
    if (closed_) co_return conn::kClosed;
    if (tcp.Readable() > 0) co_return Error{};
    if (tcp.ReadEnded()) co_return conn::kEOF;
    if (tcp.Finished() || stack_->closed()) co_return Failure();
    if (Passed(read_deadline_)) co_return conn::kTimeout;
    co_await WaitUntil(entry_->read_wake, read_deadline_);
  }
}

conn::Task<conn::CopyResult> StackConn::WriteTo(conn::Conn& dst, conn::ByteCounter& moved) {
  // SendTo waits for the socket without a time limit, so a destination with deadlines takes the
  // block copy, as does anything that is not a TcpConn.
  if (auto* tcp = dynamic_cast<conn::TcpConn*>(&dst); tcp != nullptr && !tcp->HasDeadlines())
    co_return co_await SendTo(*tcp, moved);
  co_return co_await conn::CopyBlocks(dst, *this, moved, kCopyBlock);
}

conn::Task<conn::CopyResult> StackConn::SendTo(conn::TcpConn& dst, conn::ByteCounter& moved) {
  conn::CopyResult result;
  boost::asio::ip::tcp::socket& socket = dst.socket();
  const auto fail = [&](const boost::system::error_code& ec) {
    result.err = dst.MapError("write", ec, conn::OpDeadline());
    return result;
  };
  // Without this a full socket would block the thread inside send, and the batch hook with it.
  NonBlockingScope non_blocking(socket);
  if (non_blocking.error()) co_return fail(non_blocking.error());
  std::vector<boost::asio::const_buffer> buffers;
  // Sends what is readable, in place, in one system call; answers the bytes sent.
  const auto send_readable = [&](boost::system::error_code& ec) -> size_t {
    TcpConnection& tcp = *entry_->tcp;
    buffers.clear();
    for (const auto& span : tcp.ReadableSpans())
      if (!span.empty()) buffers.emplace_back(span.data(), span.size());
    // Held bytes follow the buffered ones, and Consume then drops exactly what the socket took
    // from the front. After a short send, say 3000 of 5000 bytes, the other 2000 stay for the next
    // try.
    for (const auto& span : tcp.HeldSpans()) {
      if (buffers.size() == kMaxSendSpans) break;
      buffers.emplace_back(span.data(), span.size());
    }
    const size_t sent = socket.send(buffers, 0, ec);
    if (sent == 0) return 0;
    tcp.Consume(sent);
    result.n += static_cast<int64_t>(sent);
    moved.Count(static_cast<int64_t>(sent));
    return sent;
  };
  // At the end of a batch the bytes go from the packets they came in, saving their copy into
  // the receive buffer; the loop below learns of a failure here from `batch_error`. A socket
  // the loop waits on is full: nothing is tried then.
  boost::system::error_code batch_error;
  bool waiting_writable = false;
  // The hook refers to locals of this coroutine and to the stream, so it must not outlive either.
  // A full or interrupted socket is no error here: the bytes stay unconsumed and the loop tries
  // them again.
  entry_->on_batch_end = [&] {
    if (closed_ || batch_error || waiting_writable) return;
    boost::system::error_code ec;
    send_readable(ec);
    if (ec && ec != boost::asio::error::would_block && ec != boost::asio::error::try_again &&
        ec != boost::asio::error::interrupted)
      batch_error = ec;
  };
  // Declared after everything the hook refers to, so it is destroyed first, also when the
  // suspended coroutine is destroyed.
  struct Unhook {
    TcpEntry& entry;
    ~Unhook() { entry.on_batch_end = nullptr; }
  } unhook{*entry_};
  for (;;) {
    if (Error e = co_await WaitReadable()) {
      // The end of the stream is the normal end of a copy and leaves the error empty; `result.n`
      // holds the bytes sent either way.
      if (!Is(e, conn::kEOF)) result.err = e;
      co_return result;
    }
    if (batch_error) co_return fail(batch_error);
    boost::system::error_code ec;
    if (send_readable(ec) > 0) {
      stack_->AfterChange(entry_);
      continue;
    }
    if (ec == boost::asio::error::would_block || ec == boost::asio::error::try_again) {
      waiting_writable = true;
      auto [wait_ec] = co_await socket.async_wait(
          boost::asio::socket_base::wait_write, boost::asio::as_tuple(boost::asio::use_awaitable));
      waiting_writable = false;
      if (wait_ec) co_return fail(wait_ec);
      continue;
    }
    if (ec == boost::asio::error::interrupted) continue;
    // Nothing sent and no error given would otherwise make the loop spin, so it is reported as a
    // broken pipe.
    co_return fail(ec ? ec : boost::asio::error::broken_pipe);
  }
}

conn::Task<conn::CopyResult> StackConn::ReadFrom(conn::Conn& src, conn::ByteCounter& moved) {
  co_return co_await conn::CopyBlocks(*this, src, moved, kCopyBlock);
}

// On an error the count tells how much was already accepted. An empty span returns success without
// testing the state, unlike in Read.
conn::Task<conn::IoResult> StackConn::Write(std::span<const uint8_t> p) {
  size_t total = 0;
  while (total < p.size()) {
    TcpConnection& tcp = *entry_->tcp;
    if (closed_) co_return conn::IoResult{total, conn::kClosed};
    // A connection that is not finished but takes no more data, as after CloseWrite, gives
    // kClosedPipe.
    if (!tcp.CanWrite() || stack_->closed())
      co_return conn::IoResult{total, tcp.Finished() ? Failure() : conn::kClosedPipe};
    if (Passed(write_deadline_)) co_return conn::IoResult{total, conn::kTimeout};
    const size_t n = tcp.Write(p.subspan(total), TcpConnection::Clock::now());
    total += n;
    stack_->AfterChange(entry_);
    // Sleeps only when nothing was accepted. With 100000 bytes to write and room for 65536, the
    // first round takes 65536, the next tries the other 34464 at once, and only a result of 0
    // waits.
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

// Leaves `closed_` unset, so reads go on and the destructor still closes the connection.
Error StackConn::CloseWrite() {
  entry_->tcp->Shutdown(TcpConnection::Clock::now());
  stack_->AfterChange(entry_);
  return {};
}

// The stream is seen from the stack's side: the destination of the connection is the local end,
// its source the remote one.
conn::Addr StackConn::LocalAddr() {
  return conn::Addr::Tcp(entry_->destination.address, entry_->destination.port);
}

conn::Addr StackConn::RemoteAddr() {
  return conn::Addr::Tcp(entry_->source.address, entry_->source.port);
}

Error StackConn::SetReadDeadline(conn::Deadline t) {
  read_deadline_ = t;
  // A waiting reader sleeps until the old deadline; the cancel makes it loop and take up the new
  // one.
  entry_->read_wake.cancel();
  return {};
}

Error StackConn::SetWriteDeadline(conn::Deadline t) {
  write_deadline_ = t;
  entry_->write_wake.cancel();
  return {};
}

}  // namespace tarsel::netstack
