#include "common/net/conn/waiters.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::common::net::conn {
namespace asio = boost::asio;

Task<void> Waiters::Wait(Deadline until) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(until == kNoDeadline ? Deadline::max() : until);
  timers_.push_back(&timer);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  timers_.erase(std::find(timers_.begin(), timers_.end(), &timer));
}

void Waiters::Wake() {
  for (void* t : timers_)
    static_cast<asio::steady_timer*>(t)->cancel();
}

Task<void> AsyncMutex::Lock() {
  while (locked_)
    co_await waiters_.Wait();
  locked_ = true;
}

void AsyncMutex::Unlock() {
  locked_ = false;
  waiters_.Wake();
}

}  // namespace tarsel::common::net::conn
