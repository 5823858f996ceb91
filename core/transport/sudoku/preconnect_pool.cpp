/*
 * Keeps connections dialled ahead of use. Fill counts the missing ones as pending and starts a
 * DialOne for each, which moves its connection to the ready queue; Take hands out the oldest one
 * still fresh, or waits while dials are running. The pool's state is guarded by mu_, and changes
 * to it wake the waiting Takes through a timer that is replaced each time. A limiter can cap the
 * prepared connections of several pools together.
 */
#include "transport/sudoku/preconnect_pool.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

namespace tarsel::transport::sudoku {

namespace asio = boost::asio;

std::shared_ptr<PreconnectLimiter> PreconnectLimiter::Global() {
  static const std::shared_ptr<PreconnectLimiter> limiter = std::make_shared<PreconnectLimiter>(64);
  return limiter;
}

// The token is a shared pointer whose deleter gives the slot back, so copies count as one slot. It
// holds the limiter alive, and its last copy must not be released while the limiter's mutex is
// held, because the deleter locks it.
std::shared_ptr<void> PreconnectLimiter::Acquire() {
  std::lock_guard lock(mu_);
  if (free_ == 0) return nullptr;
  --free_;
  auto self = shared_from_this();
  // Not null (a null token means "none free"); the limiter itself is not deleted.
  return std::shared_ptr<void>(self.get(), [self](void*) {
    std::lock_guard lock(self->mu_);
    ++self->free_;
  });
}

size_t PreconnectLimiter::Free() {
  std::lock_guard lock(mu_);
  return free_;
}

PreparedConnPool::PreparedConnPool(conn::Executor ex, Options options)
    : ex_(std::move(ex)),
      options_(std::move(options)),
      changed_(std::make_shared<asio::steady_timer>(ex_, conn::Clock::time_point::max())) {}

void PreparedConnPool::NotifyLocked() {
  // Expired rather than cancelled: a Take that fetched this timer but waits only later still
  // wakes at once.
  changed_->expires_at(conn::Clock::time_point::min());
  changed_ = std::make_shared<asio::steady_timer>(ex_, conn::Clock::time_point::max());
}

size_t PreparedConnPool::Fill(size_t target, DialFunc dial) {
  size_t n = 0;
  {
    std::lock_guard lock(mu_);
    // Dials under way count too: with target 5, two ready and one pending, only two more are
    // started.
    const size_t have = ready_.size() + pending_;
    if (closed_ || !dial || target <= have) return 0;
    n = target - have;
    pending_ += n;
    NotifyLocked();
  }
  for (size_t i = 0; i < n; ++i)
    asio::co_spawn(ex_, DialOne(shared_from_this(), dial), asio::detached);
  return n;
}

// Both parameters are taken by value, since the coroutine outlives the call that started it; its
// copy keeps the pool alive until the dial ends.
conn::Task<void> PreparedConnPool::DialOne(std::shared_ptr<PreparedConnPool> pool, DialFunc dial) {
  std::shared_ptr<void> token =
      pool->options_.limiter ? pool->options_.limiter->Acquire() : std::make_shared<int>(0);
  // No free slot: this dial is given up, and waiting Takes are woken so that they do not wait for
  // it.
  if (!token) {
    std::lock_guard lock(pool->mu_);
    --pool->pending_;
    pool->NotifyLocked();
    co_return;
  }
  auto dialled = co_await dial();
  conn::ConnPtr c = dialled ? *dialled : nullptr;
  std::lock_guard lock(pool->mu_);
  --pool->pending_;
  pool->NotifyLocked();
  // The pool may have been closed during the dial.
  if (!c || pool->closed_) {
    if (c) c->Close();
    co_return;
  }
  auto expiry = std::make_shared<asio::steady_timer>(pool->ex_, pool->options_.expiry);
  pool->ready_.push_back(
      {c, pool->options_.now() + pool->options_.expiry, std::move(token), expiry});
  expiry->async_wait(
      [weak = std::weak_ptr<PreparedConnPool>(pool), c](boost::system::error_code ec) {
        if (ec) return;
        if (auto alive = weak.lock()) alive->Expire(c);
      });
}

void PreparedConnPool::Expire(const conn::ConnPtr& c) {
  std::optional<Prepared> expired;
  {
    std::lock_guard lock(mu_);
    auto it =
        std::find_if(ready_.begin(), ready_.end(), [&](const Prepared& p) { return p.conn == c; });
    // Already taken or cleared before the timer's handler ran.
    if (it == ready_.end()) return;
    expired = std::move(*it);
    ready_.erase(it);
    NotifyLocked();
  }
  expired->Drop();
}

conn::Task<conn::ConnPtr> PreparedConnPool::Take() {
  for (;;) {
    std::shared_ptr<asio::steady_timer> changed;
    {
      std::unique_lock lock(mu_);
      while (!ready_.empty()) {
        Prepared p = std::move(ready_.front());
        ready_.pop_front();
        NotifyLocked();
        // The token goes back either way: a handed-out connection is no longer prepared.
        if (options_.now() >= p.expires) {
          p.Drop();
          continue;
        }
        p.Leave();
        co_return p.conn;
      }
      // Nothing is on its way, so waiting could last for ever; the caller gets null.
      if (pending_ == 0 || closed_) co_return nullptr;
      changed = changed_;
    }
    // After waking, the loop looks again, since another Take may have been faster.
    co_await changed->async_wait(asio::as_tuple(asio::use_awaitable));
  }
}

void PreparedConnPool::Close() {
  CloseReady(true);
}

void PreparedConnPool::ClearIdle() {
  CloseReady(false);
}

// Dials under way are not stopped: after ClearIdle their connections still join the queue, after
// Close DialOne closes them.
void PreparedConnPool::CloseReady(bool for_good) {
  std::deque<Prepared> taken;
  {
    std::lock_guard lock(mu_);
    if (for_good) closed_ = true;
    taken.swap(ready_);
    NotifyLocked();
  }
  for (auto& p : taken)
    p.Drop();
}

size_t PreparedConnPool::Ready() {
  std::lock_guard lock(mu_);
  return ready_.size();
}

size_t PreparedConnPool::Pending() {
  std::lock_guard lock(mu_);
  return pending_;
}

}  // namespace tarsel::transport::sudoku
