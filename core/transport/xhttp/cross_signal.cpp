#include "transport/xhttp/cross_signal.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::transport::xhttp {

namespace asio = boost::asio;

common::net::conn::Task<void> CrossSignal::Wait(std::unique_lock<std::mutex>& lock,
                                                common::net::conn::Deadline until) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(
      ex, until == common::net::conn::kNoDeadline ? asio::steady_timer::time_point::max() : until);
  waiting_.push_back(timer);
  lock.unlock();
  // The wake-up is posted to this coroutine's executor, so it runs after the wait started.
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  lock.lock();
  std::erase(waiting_, timer);
}

void CrossSignal::WakeAll() {
  for (auto& timer : waiting_) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  waiting_.clear();
}

}  // namespace tarsel::transport::xhttp
