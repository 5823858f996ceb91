#include "transport/mieru/wakeup.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::transport::mieru {

namespace asio = boost::asio;
namespace conn = common::net::conn;

conn::Task<void> Wakeup::Wait(conn::Deadline until) {
  const auto token = asio::as_tuple(asio::use_awaitable);
  if (until == conn::kNoDeadline) {
    co_await channel_.async_receive(token);
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  co_await (channel_.async_receive(token) || timer.async_wait(token));
}

}  // namespace tarsel::transport::mieru
