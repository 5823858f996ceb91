#pragma once
// Reading the next item of a channel against a timer. A plain `receive || timer` drops an item
// the channel hands over just as the timer fires, with the losing side's result; these keep it.
#include <array>
#include <atomic>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <tuple>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

// An item already in the channel, without waiting (nothing: empty or closed).
template <typename T, typename Channel>
std::optional<T> TakeQueued(Channel& channel) {
  std::optional<T> got;
  (void)channel.try_receive([&got](boost::system::error_code ec, T item) {
    if (!ec) got = std::move(item);
  });
  return got;
}

enum class Waited { kItem, kTimeUp, kClosed };

template <typename T>
struct WaitedItem {
  Waited what = Waited::kTimeUp;
  std::optional<T> item;
};

// The next item, or kTimeUp once `timer` expires or is cancelled, or kClosed when the channel
// closes first.
template <typename T, typename Channel>
Task<WaitedItem<T>> WaitForItem(Channel& channel, boost::asio::steady_timer& timer) {
  namespace asio = boost::asio;
  auto group = asio::experimental::make_parallel_group(channel.async_receive(asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto done = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::array<size_t, 2>& order = std::get<0>(done);
  if (!std::get<1>(done)) co_return WaitedItem<T>{Waited::kItem, std::move(std::get<2>(done))};
  co_return WaitedItem<T>{order[0] == 0 ? Waited::kClosed : Waited::kTimeUp, std::nullopt};
}

// The next item, for a read with a deadline that `SetReadDeadline` may move while the read
// waits: the waiting read's timer is published through `waiting`, so a new deadline cancels it
// and the read looks again. Nothing when the connection is closed (`closed`, or the channel) or
// the deadline passes first: the caller tells the two apart by `closed`.
template <typename T, typename Channel>
Task<std::optional<T>> ReceiveBefore(Channel& channel, Executor ex, const Deadline& deadline,
                                     boost::asio::steady_timer*& waiting,
                                     const std::atomic<bool>& closed) {
  for (;;) {
    if (closed.load()) co_return std::nullopt;
    if (std::optional<T> got = TakeQueued<T>(channel)) co_return got;
    if (deadline != kNoDeadline && Clock::now() >= deadline) co_return std::nullopt;
    boost::asio::steady_timer timer(ex, deadline == kNoDeadline ? Deadline::max() : deadline);
    waiting = &timer;
    WaitedItem<T> next = co_await WaitForItem<T>(channel, timer);
    waiting = nullptr;
    if (next.what == Waited::kTimeUp) continue;  // the deadline passed or moved: look again
    co_return std::move(next.item);              // nothing when the channel closed
  }
}

}  // namespace tarsel::common::net::conn
