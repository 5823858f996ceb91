#pragma once
// Running a coroutine on the executor a session or connection lives on and resuming on the
// caller's with its value. A caller already on that executor runs it in place. The value comes
// back through an optional, so that types without a default (Result) pass too.
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

namespace on_executor_detail {
template <class T>
common::net::conn::Task<std::optional<T>> AsOptional(common::net::conn::Task<T> task) {
  T out = co_await std::move(task);
  co_return std::optional<T>(std::move(out));
}
}  // namespace on_executor_detail

template <class T>
common::net::conn::Task<T> OnExecutor(common::net::conn::Executor ex,
                                      common::net::conn::Task<T> task) {
  auto here = co_await boost::asio::this_coro::executor;
  if (here == ex) {
    T out = co_await std::move(task);
    co_return out;
  }
  std::optional<T> out = co_await boost::asio::co_spawn(
      ex, on_executor_detail::AsOptional(std::move(task)), boost::asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace tarsel::common::net::conn
