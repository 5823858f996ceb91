/*
 * Tries recvmsg or sendmsg without blocking first, and waits through the executor only when the
 * call would block. Reads and writes share one count of calls that did not wait; when it reaches
 * the budget, Spend requeues the coroutine. Ready is asked again before each direct call, so once
 * the connection has had a deadline, the remaining work goes through its own Read or Write.
 */
#include "common/net/conn/ready_socket.h"

#ifdef __linux__
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#endif

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::common::net::conn {
namespace {

namespace asio = boost::asio;
constexpr auto kReadyTuple = asio::as_tuple(asio::use_awaitable);
// As many pieces as the cipher streams hand over at once (more go in further calls).
constexpr size_t kMaxReadyPieces = 160;

#ifdef __linux__
// The pieces from byte `skip` on, as the system's vector.
template <class Buffer>
size_t ReadyIovecs(std::span<const Buffer> buffers, size_t skip,
                   std::array<iovec, kMaxReadyPieces>& out) {
  // With pieces of 6, 7 and 5 bytes and skip 8, the first is passed over, skip becomes 2, and the
  // vector holds the last 5 bytes of the second and all of the third. Empty pieces drop out.
  size_t count = 0;
  for (const Buffer& b : buffers) {
    if (count == out.size()) break;
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    out[count].iov_base =
        const_cast<void*>(static_cast<const void*>(static_cast<const uint8_t*>(b.data()) + skip));
    out[count].iov_len = b.size() - skip;
    skip = 0;
    ++count;
  }
  return count;
}

boost::system::error_code ReadyLastError() {
  return {errno, boost::system::system_category()};
}
#endif

}  // namespace

// Only the connection itself is tested, not its Upstream chain, so a layer over TCP gives null and
// its own reads and writes are not bypassed.
TcpConn* ReadySocket::Direct(Conn& c) {
  return dynamic_cast<TcpConn*>(&c);
}

bool ReadySocket::Ready() const {
#ifdef __linux__
  // The direct calls and their waits bind no deadline slot, so a deadline could not cancel them.
  return !c_.HasDeadlines();
#else
  return false;
#endif
}

Task<void> ReadySocket::Spend() {
  // Calls 1 to 15 return at once; the 16th goes through the executor's queue and the count starts
  // over.
  if (++immediate_ < kImmediateBudget) co_return;
  immediate_ = 0;
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

Task<IoResult> ReadySocket::ReadSome(std::span<const asio::mutable_buffer> buffers) {
  if (buffers.empty() || buffers[0].size() == 0) co_return IoResult{};
  // A finished wait is no promise of bytes, so the read is tried again and may lead to another
  // wait.
  while (Ready()) {
    std::optional<IoResult> r = TryReadSome(buffers);
    if (r) {
      if (r->n > 0) co_await Spend();
      co_return *r;
    }
    Error err = co_await WaitReadable();
    if (err) co_return IoResult{0, err};
  }
  // Read takes one span, so only the first buffer is filled on this path.
  const std::span<uint8_t> first{static_cast<uint8_t*>(buffers[0].data()), buffers[0].size()};
  IoResult r = co_await c_.Read(first);
  co_return r;
}

std::optional<IoResult> ReadySocket::TryReadSome(std::span<const asio::mutable_buffer> buffers) {
  // Without this, a receive into no room would return 0 and be taken for the end of the stream.
  if (buffers.empty() || buffers[0].size() == 0) return IoResult{};
#ifdef __linux__
  while (Ready()) {
    std::array<iovec, kMaxReadyPieces> iov;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = ReadyIovecs(buffers, 0, iov);
    const ssize_t n = recvmsg(c_.socket().native_handle(), &msg, MSG_DONTWAIT);
    if (n > 0) return IoResult{static_cast<size_t>(n), {}};
    if (n == 0) return IoResult{0, kEOF};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    // No deadline applies on this path, so an empty OpDeadline is passed, whose Passed() is false.
    return IoResult{0, c_.MapError("read", ReadyLastError(), OpDeadline())};
  }
#endif
  return std::nullopt;
}

Task<Error> ReadySocket::WaitReadable() {
  // Waiting lets other handlers run, so the budget starts afresh.
  immediate_ = 0;
  auto waited = co_await c_.socket().async_wait(asio::ip::tcp::socket::wait_read, kReadyTuple);
  const boost::system::error_code ec = std::get<0>(waited);
  if (ec) co_return c_.MapError("read", ec, OpDeadline());
  co_return Error();
}

Task<IoResult> ReadySocket::WriteAll(std::span<const asio::const_buffer> buffers) {
  size_t total = 0;
  for (const auto& b : buffers)
    total += b.size();
  size_t done = 0;
#ifdef __linux__
  while (done < total && Ready()) {
    std::array<iovec, kMaxReadyPieces> iov;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = ReadyIovecs(buffers, done, iov);
    // Without MSG_NOSIGNAL, writing to a broken connection could raise SIGPIPE and end the process
    // instead of returning an error.
    const ssize_t n = sendmsg(c_.socket().native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      // A short send is normal: the next round builds its vector from byte done on, which also
      // picks up pieces beyond the vector's limit.
      done += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      co_return IoResult{done, c_.MapError("write", ReadyLastError(), OpDeadline())};
    }
    immediate_ = 0;
    auto waited = co_await c_.socket().async_wait(asio::ip::tcp::socket::wait_write, kReadyTuple);
    const boost::system::error_code ec = std::get<0>(waited);
    if (ec) co_return IoResult{done, c_.MapError("write", ec, OpDeadline())};
  }
  // The whole write counts once against the budget, however many sends it took; an empty one
  // counts too.
  if (done == total) {
    co_await Spend();
    co_return IoResult{done, {}};
  }
#endif
  // The rest through Write, piece by piece.
  size_t skip = done;
  // Bytes already sent directly are skipped first, as the loop above can stop midway when Ready
  // turns false.
  for (const auto& b : buffers) {
    if (skip >= b.size()) {
      skip -= b.size();
      continue;
    }
    const std::span<const uint8_t> piece{static_cast<const uint8_t*>(b.data()) + skip,
                                         b.size() - skip};
    skip = 0;
    IoResult w = co_await c_.Write(piece);
    // Added before the error is checked, so bytes of a partly failed write are still counted.
    done += w.n;
    if (w.err) co_return IoResult{done, w.err};
  }
  co_return IoResult{done, {}};
}

}  // namespace tarsel::common::net::conn
