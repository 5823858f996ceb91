#include "common/net/conn/waiters.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::common::net::conn {
namespace asio = boost::asio;

namespace {

// Takes a timer out of the waiting list when its Wait ends, resumed or destroyed.
struct ListedTimer {
  std::shared_ptr<std::vector<void*>> list;
  void* timer;
  ~ListedTimer() { list->erase(std::find(list->begin(), list->end(), timer)); }
};

}  // namespace

Task<void> Waiters::Wait(Deadline until) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_at(until == kNoDeadline ? Deadline::max() : until);
  timers_->push_back(&timer);
  ListedTimer listed{timers_, &timer};
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

void Waiters::Wake() {
  // A cancelled waiter resumes later, on its executor, so the list does not change meanwhile.
  for (void* t : *timers_)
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
