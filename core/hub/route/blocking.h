#pragma once
// Runs a blocking call (one that waits on the engine, such as applying a configuration) on a
// thread of its own and resumes the request's task with its result, so that engine threads
// never wait on the engine. (Pass a named std::function: g++ 12 mishandles a lambda temporary
// converted inside a co_await expression.)
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <thread>

#include "common/net/conn/conn.h"

namespace tarsel::hub::route {

template <class T>
common::net::conn::Task<T> RunBlocking(std::function<T()> fn) {
  namespace asio = boost::asio;
  using Result = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;
  auto result = std::make_shared<Result>(co_await asio::this_coro::executor, 1);
  std::thread([fn, result] { result->try_send(boost::system::error_code{}, fn()); }).detach();
  auto [ec, value] = co_await result->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return std::move(value);
}

}  // namespace tarsel::hub::route
