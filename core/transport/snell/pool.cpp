/*
 * Lends encrypted sessions to one request at a time. Get takes an idle session or dials one and
 * wraps it in a PoolConn; the request then reads and writes through that wrapper, and its Close
 * decides whether the session goes to Put or is closed. Session work runs on the session's own
 * executor, which also orders access to the plain flags and counters. The idle list has a mutex
 * instead, because requests on different executors share it.
 */
#include "transport/snell/pool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/shadowsocks/shadowaead/stream.h"

namespace tarsel::transport::snell {

namespace asio = boost::asio;

// ex_, local_ and remote_ are read from the member session_, which must stay declared before them;
// the parameter has been moved from by then.
PoolConn::PoolConn(std::shared_ptr<ClientConn> session, std::weak_ptr<Pool> pool)
    : session_(std::move(session)),
      pool_(std::move(pool)),
      ex_(session_->get_executor()),
      local_(session_->LocalAddr()),
      remote_(session_->RemoteAddr()) {}

// A request dropped without Close does not leave its session open.
PoolConn::~PoolConn() {
  // Captures the session and not this, because the object is gone when the handler runs.
  if (!close_started_) asio::post(ex_, [s = session_] { s->Close(); });
}

template <class T>
conn::Task<T> PoolConn::OnSession(std::function<conn::Task<T>()> task) {
  auto here = co_await asio::this_coro::executor;
  if (here == ex_) {
    T out = co_await task();
    co_return out;
  }
  auto hop = [task = std::move(task)]() -> conn::Task<T> {
    T out = co_await task();
    co_return out;
  };
  // use_awaitable resumes the caller on its own executor. A buffer span passed to Read or Write is
  // only borrowed, so it must stay valid until then.
  T out = co_await asio::co_spawn(ex_, std::move(hop), asio::use_awaitable);
  co_return out;
}

void PoolConn::MarkReusable() {
  // Only 0 turns into 1. After CloseWriteHere has stored 2, a late call changes nothing.
  int fresh = 0;
  state_.compare_exchange_strong(fresh, 1);
}

conn::Task<conn::IoResult> PoolConn::Read(std::span<uint8_t> p) {
  auto self = shared_from_this();
  std::function<conn::Task<conn::IoResult>()> task = [self, p]() -> conn::Task<conn::IoResult> {
    // Stays above zero while the read is suspended. CloseHere then will not pool the session, as
    // the old read could take bytes meant for the next request.
    ++self->reading_;
    conn::IoResult r = co_await self->session_->Read(p);
    --self->reading_;
    // Only the zero chunk sets peer_closed_. Other errors pass through unchanged and leave the
    // session unfit for the pool.
    if (r.err == shadowsocks::shadowaead::kZeroChunk) {
      self->peer_closed_ = true;
      r.err = conn::kEOF;
    }
    co_return r;
  };
  conn::IoResult out = co_await OnSession(std::move(task));
  co_return out;
}

conn::Task<conn::IoResult> PoolConn::Write(std::span<const uint8_t> p) {
  auto self = shared_from_this();
  std::function<conn::Task<conn::IoResult>()> task = [self, p]() -> conn::Task<conn::IoResult> {
    ++self->writing_;
    conn::IoResult w = co_await self->session_->Write(p);
    --self->writing_;
    co_return w;
  };
  conn::IoResult out = co_await OnSession(std::move(task));
  co_return out;
}

conn::Task<void> PoolConn::CloseWriteHere() {
  // A Close after CloseWrite waits here for the first run to finish, since close_write_err_ is not
  // settled before that.
  if (close_write_started_) {
    while (!close_write_done_)
      co_await close_write_waiters_.Wait();
    co_return;
  }
  close_write_started_ = true;
  // One atomic step reads the old state and shuts out later MarkReusable calls. State 0 means no
  // header was marked as sent, so the session is closed instead of ended with an empty write.
  reusable_ = state_.exchange(2) == 1;
  if (reusable_) {
    // An empty write is the end-of-request chunk (or frame).
    const conn::IoResult w = co_await session_->Write({});
    close_write_err_ = w.err;
  } else {
    close_write_err_ = session_->Close();
  }
  close_write_done_ = true;
  close_write_waiters_.Wake();
}

conn::Task<void> PoolConn::CloseHere() {
  co_await CloseWriteHere();
  // The request holds the pool weakly; when the pool is gone, lock gives null and the session is
  // closed.
  auto pool = pool_.lock();
  const bool clean = reusable_ && !close_write_err_ && peer_closed_ && reading_ == 0 &&
                     writing_ == 0 && pool != nullptr;
  if (!clean) {
    session_->Close();
    co_return;
  }
  // Deadlines of this request must not fire in the next one. The reset comes before Put, because
  // another request may take the session as soon as it is listed.
  session_->SetReadDeadline(conn::kNoDeadline);
  session_->SetWriteDeadline(conn::kNoDeadline);
  session_->ExpectReply();
  pool->Put(session_);
}

Error PoolConn::CloseWrite() {
  auto self = shared_from_this();
  asio::co_spawn(
      ex_, [self]() -> conn::Task<void> { co_await self->CloseWriteHere(); }, asio::detached);
  return {};
}

Error PoolConn::Close() {
  auto self = shared_from_this();
  asio::post(ex_, [self] {
    // Tested inside the posted handler, hence on ex_; a second Close ends here.
    if (self->close_started_) return;
    self->close_started_ = true;
    asio::co_spawn(
        self->ex_, [self]() -> conn::Task<void> { co_await self->CloseHere(); }, asio::detached);
  });
  return {};
}

Error PoolConn::SetReadDeadline(conn::Deadline t) {
  asio::post(ex_, [s = session_, t] { s->SetReadDeadline(t); });
  return {};
}

Error PoolConn::SetWriteDeadline(conn::Deadline t) {
  asio::post(ex_, [s = session_, t] { s->SetWriteDeadline(t); });
  return {};
}

Pool::~Pool() {
  for (auto& idle : idle_)
    CloseOnItsExecutor(std::move(idle.session));
}

void Pool::CloseOnItsExecutor(std::shared_ptr<ClientConn> session) {
  auto ex = session->get_executor();
  asio::post(ex, [s = std::move(session)] { s->Close(); });
}

conn::Task<Result<std::shared_ptr<PoolConn>>> Pool::Get() {
  std::shared_ptr<ClientConn> session;
  {
    std::lock_guard guard(mu_);
    const auto now = now_();
    while (!idle_.empty() && !session) {
      // Takes the newest first. If that one is too old, those before it are older still, and the
      // loop drops them all.
      IdleSession idle = std::move(idle_.back());
      idle_.pop_back();
      if (now - idle.since > kMaxIdleAge) {
        // post only queues the close, so it does not run while mu_ is held.
        CloseOnItsExecutor(std::move(idle.session));
      } else {
        session = std::move(idle.session);
      }
    }
  }
  if (!session) {
    // Dials after the lock is released, so a slow dial does not hold up other requests.
    Result<std::shared_ptr<ClientConn>> made = co_await factory_();
    if (!made) co_return made.error();
    session = std::move(*made);
  }
  co_return std::make_shared<PoolConn>(std::move(session), weak_from_this());
}

void Pool::Put(std::shared_ptr<ClientConn> session) {
  std::lock_guard guard(mu_);
  if (idle_.size() >= kMaxIdle) {
    CloseOnItsExecutor(std::move(session));
    return;
  }
  idle_.push_back({std::move(session), now_()});
}

size_t Pool::Idle() const {
  std::lock_guard guard(mu_);
  return idle_.size();
}

}  // namespace tarsel::transport::snell
