#pragma once
// Running a coroutine on another executor (the one a QUIC connection lives on) and resuming on
// the caller's with its value, for values that have no default (Result).
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/conn.h"

namespace tarsel::transport::tuic::v5 {

namespace on_executor_detail {
template <class T>
common::net::conn::Task<std::optional<T>> AsOptional(common::net::conn::Task<T> task) {
  co_return co_await std::move(task);
}
}  // namespace on_executor_detail

template <class T>
common::net::conn::Task<T> OnExecutor(common::net::conn::Executor ex,
                                      common::net::conn::Task<T> task) {
  std::optional<T> out = co_await boost::asio::co_spawn(
      ex, on_executor_detail::AsOptional(std::move(task)), boost::asio::use_awaitable);
  co_return std::move(*out);
}

}  // namespace tarsel::transport::tuic::v5
