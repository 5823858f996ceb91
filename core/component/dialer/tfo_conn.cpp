/*
 * Delays a TCP connect until there is data to send, so the first write can travel with the
 * connection request. Write starts the dial; Read sleeps on the dialed_ timer until conn_ appears,
 * and starts a dial without data if no write comes in time. Once conn_ is set, reads and writes
 * are forwarded to it. The flags and conn_ are shared by these coroutines without a lock, so calls
 * on one object must not run on different threads at once.
 */
#include "component/dialer/tfo_conn.h"

#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"
#include "common/net/conn/tcp_conn.h"
#include "component/dialer/internal.h"
#include "platform/netif/fastopen.h"

namespace tarsel::component::dialer {

namespace asio = boost::asio;
using common::net::conn::Addr;
using common::net::conn::FromErrorCode;
using common::net::conn::IoResult;
using common::net::conn::kClosedPipe;

namespace {
const Error kUnexpectedEOF = Error::New("unexpected EOF");
using internal::SysError;
}  // namespace

// The time limit starts here, not at the first write: a write that comes 4 s later leaves its dial
// 1 s.
TfoConn::TfoConn(common::net::conn::Executor ex, std::string network,
                 asio::ip::tcp::endpoint target, SystemDialer dialer)
    : ex_(ex),
      network_(std::move(network)),
      target_(target),
      dialer_(std::move(dialer)),
      expires_(std::chrono::steady_clock::now() + kDialTimeout),
      dialed_(ex) {}

Task<Error> TfoConn::Dial(std::span<const uint8_t> first) {
  dialing_ = true;
  // Runs on each way out of the coroutine. dialing_ is cleared before the cancel, so a woken Read
  // sees the final state.
  struct Done {
    TfoConn* self;
    ~Done() {
      self->dialing_ = false;
      self->dialed_.cancel();
    }
  } done{this};
  if (std::chrono::steady_clock::now() >= expires_) {
    dial_err_ = Error::New("context deadline exceeded");
    co_return dial_err_;
  }
  auto opened = co_await dialer_.OpenTcp(network_, target_);
  if (!opened) co_return dial_err_ = opened.error();
  auto socket = *opened;
  socket->non_blocking(true);

  // The dial is bounded by the connection's own time limit, not the caller's.
  auto guard = std::make_shared<asio::steady_timer>(ex_, expires_);
  // Cancelling the timer also calls this handler, but with an error set, so the socket is
  // cancelled only on a real expiry.
  guard->async_wait([socket](boost::system::error_code ec) {
    if (!ec) socket->cancel(ec);
  });

  size_t sent = 0;
  bool connected_by_hand = false;
  if (!first.empty()) {
    int error = 0;
    auto result =
        platform::netif::FastOpenConnect(socket->native_handle(), target_.data(), target_.size(),
                                         first.data(), first.size(), sent, error);
    if (result == platform::netif::FastOpenResult::kFailed) {
      guard->cancel();
      co_return dial_err_ = SysError(error);
    }
    if (result != platform::netif::FastOpenResult::kUnsupported) {
      connected_by_hand = true;
      auto [ec] = co_await socket->async_wait(asio::ip::tcp::socket::wait_write,
                                              asio::as_tuple(asio::use_awaitable));
      if (ec) {
        guard->cancel();
        co_return dial_err_ = FromErrorCode(ec);
      }
      // Writable means the connect attempt has ended, not that it worked; a refused connect wakes
      // the wait too and leaves its reason in SO_ERROR.
      int so_error = 0;
      socklen_t len = sizeof(so_error);
      ::getsockopt(socket->native_handle(), SOL_SOCKET, SO_ERROR, &so_error, &len);
      if (so_error != 0) {
        guard->cancel();
        co_return dial_err_ = SysError(so_error);
      }
    }
  }
  if (!connected_by_hand) {
    auto [ec] = co_await socket->async_connect(target_, asio::as_tuple(asio::use_awaitable));
    if (ec) {
      guard->cancel();
      co_return dial_err_ = FromErrorCode(ec);
    }
  }
  guard->cancel();
  auto tcp = std::make_shared<common::net::conn::TcpConn>(std::move(*socket));
  // The opening segment may hold just part of the data: with 1000 bytes and sent at 600, the last
  // 400 go out here.
  if (sent < first.size()) {
    auto w = co_await tcp->Write(first.subspan(sent));
    if (w.err) {
      tcp->Close();
      co_return dial_err_ = w.err;
    }
  }
  // Close may have run while this coroutine was suspended, when conn_ was still null and it had
  // nothing to close.
  if (closed_) {
    tcp->Close();
    co_return kClosedPipe;
  }
  dial_err_ = {};
  conn_ = tcp;
  co_return Error{};
}

// A failed dial is not final: the next write dials again until expires_ passes. Success reports
// the full size because Dial has sent what the opening segment left over.
Task<IoResult> TfoConn::Write(std::span<const uint8_t> p) {
  if (closed_) co_return IoResult{0, kClosedPipe};
  if (conn_) co_return co_await conn_->Write(p);
  if (Error err = co_await Dial(p)) co_return IoResult{0, err};
  co_return IoResult{p.size(), {}};
}

Task<IoResult> TfoConn::Read(std::span<uint8_t> p) {
  // Works back to the construction time, so the grace ends 200 ms after the object was made,
  // however late the read starts.
  auto grace_end = expires_ - kDialTimeout + kFirstWriteGrace;
  while (!conn_) {
    if (closed_) co_return IoResult{0, kClosedPipe};
    auto now = std::chrono::steady_clock::now();
    if (now >= expires_) co_return IoResult{0, kUnexpectedEOF};
    if (!dialing_ && !dial_err_ && now >= grace_end) {
      // The peer may be one that speaks first: connect without data.
      if (Error err = co_await Dial({})) co_return IoResult{0, err};
      continue;
    }
    // After a failed dial the read sleeps on, since a later write may still connect. The loop
    // checks everything again because a dial's end, Close or the timer itself can wake it.
    dialed_.expires_at(dialing_ || dial_err_ ? expires_ : grace_end);
    co_await dialed_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (closed_) co_return IoResult{0, kClosedPipe};
  co_return co_await conn_->Read(p);
}

Error TfoConn::Close() {
  closed_ = true;
  dialed_.cancel();
  if (conn_) return conn_->Close();
  return {};
}

// With no connection there is no write side to shut alone, so the whole object closes and later
// writes fail.
Error TfoConn::CloseWrite() {
  if (conn_) return conn_->CloseWrite();
  return Close();
}

Addr TfoConn::LocalAddr() {
  return conn_ ? conn_->LocalAddr() : Addr();
}
Addr TfoConn::RemoteAddr() {
  return conn_ ? conn_->RemoteAddr() : Addr();
}

Error TfoConn::SetDeadline(common::net::conn::Deadline t) {
  if (!conn_) return {};
  if (Error err = conn_->SetReadDeadline(t)) return err;
  return conn_->SetWriteDeadline(t);
}
Error TfoConn::SetReadDeadline(common::net::conn::Deadline t) {
  return conn_ ? conn_->SetReadDeadline(t) : Error{};
}
Error TfoConn::SetWriteDeadline(common::net::conn::Deadline t) {
  return conn_ ? conn_->SetWriteDeadline(t) : Error{};
}

}  // namespace tarsel::component::dialer
