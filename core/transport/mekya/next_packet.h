#pragma once
// The datagram queues of both halves, read by a loop that gathers what the queue holds until
// a timer says the request (client) or the response (server) must go.
//
// Two things a plain `receive || timer` gets wrong here. While a busy mKCP keeps the queue
// full, every receive completes before the expired timer is looked at, so the loop never ends
// (a client body grew for seconds, past what the server takes); so TakeQueued never waits and
// the callers look at the timer's expiry themselves. And a datagram the channel hands over just
// as the timer fires is dropped with the losing side's result; WaitForPacket keeps it.
#include <array>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::transport::mekya {

enum class Waited { kPacket, kTimeUp, kClosed };

struct NextPacket {
  Waited what = Waited::kTimeUp;
  std::vector<uint8_t> packet;
};

// A datagram already in the queue, without waiting (nothing: empty or closed).
template <typename Channel>
std::optional<std::vector<uint8_t>> TakeQueued(Channel& channel) {
  std::optional<std::vector<uint8_t>> got;
  (void)channel.try_receive([&got](boost::system::error_code ec, std::vector<uint8_t> packet) {
    if (!ec) got = std::move(packet);
  });
  return got;
}

// The next datagram, or kTimeUp once `timer` expires or is cancelled, or kClosed when the
// queue closes first.
template <typename Channel>
common::net::conn::Task<NextPacket> WaitForPacket(Channel& channel,
                                                  boost::asio::steady_timer& timer) {
  namespace asio = boost::asio;
  auto group = asio::experimental::make_parallel_group(channel.async_receive(asio::deferred),
                                                       timer.async_wait(asio::deferred));
  auto done = co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::array<size_t, 2>& order = std::get<0>(done);
  const boost::system::error_code& received = std::get<1>(done);
  if (!received) co_return NextPacket{Waited::kPacket, std::move(std::get<2>(done))};
  co_return NextPacket{order[0] == 0 ? Waited::kClosed : Waited::kTimeUp, {}};
}

}  // namespace tarsel::transport::mekya
