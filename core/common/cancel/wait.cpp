#include "common/cancel/wait.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::common::cancel {

namespace asio = boost::asio;

common::net::conn::Task<void> WaitAnyEnded(std::vector<ContextPtr> contexts) {
  for (const ContextPtr& c : contexts) {
    if (c->Err()) co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex, asio::steady_timer::time_point::max());
  std::vector<std::function<bool()>> stops;
  stops.reserve(contexts.size());
  for (const ContextPtr& c : contexts) {
    // Posted, so it runs after the wait below has started even when `c` ends right now.
    stops.push_back(c->AfterFunc([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); }));
  }
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  for (auto& stop : stops)
    stop();
}

}  // namespace tarsel::common::cancel
