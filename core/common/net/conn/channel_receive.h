#pragma once
// The next item of a channel, for a read with a deadline that `SetReadDeadline` may move while
// the read waits: the waiting read's timer is published through `waiting`, so a new deadline
// cancels it and the read looks again.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

// Nothing when the connection is closed (`closed`, or the channel) or the deadline passes
// first: the caller tells the two apart by `closed`.
template <typename T, typename Channel>
Task<std::optional<T>> ReceiveBefore(Channel& channel, Executor ex, const Deadline& deadline,
                                     boost::asio::steady_timer*& waiting,
                                     const std::atomic<bool>& closed) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (;;) {
    if (closed.load()) co_return std::nullopt;
    std::optional<T> got;
    (void)channel.try_receive([&](boost::system::error_code ec, T item) {
      if (!ec) got = std::move(item);
    });
    if (got) co_return got;
    if (deadline != kNoDeadline && Clock::now() >= deadline) co_return std::nullopt;
    boost::asio::steady_timer timer(ex, deadline == kNoDeadline ? Deadline::max() : deadline);
    waiting = &timer;
    auto receive = channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto expire = timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    auto first = co_await (std::move(receive) || std::move(expire));
    waiting = nullptr;
    if (first.index() != 0) continue;  // the deadline passed or moved: look again
    auto& received = std::get<0>(first);
    if (std::get<0>(received)) co_return std::nullopt;  // the channel closed
    co_return std::move(std::get<1>(received));
  }
}

}  // namespace tarsel::common::net::conn
