#include "common/net/deadline/pipe_deadline.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::common::net::deadline {
namespace asio = boost::asio;

Task<void> Waiters::Wait(Deadline until) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(until == conn::kNoDeadline ? Deadline::max() : until);
  timers_.push_back(&timer);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  timers_.erase(std::find(timers_.begin(), timers_.end(), &timer));
}

void Waiters::Wake() {
  for (void* t : timers_)
    static_cast<asio::steady_timer*>(t)->cancel();
}

void PipeDeadline::Set(Deadline t) {
  t_ = t;
  waiters_.Wake();
}

bool PipeDeadline::Passed() const {
  return t_ != conn::kNoDeadline && conn::Clock::now() >= t_;
}

}  // namespace tarsel::common::net::deadline
