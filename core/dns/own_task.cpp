/*
 * Runs an exchange as a detached coroutine and hands its answer to the waiting caller through a
 * channel. Both sides share ownership of the channel, so either may end first.
 */
#include "dns/own_task.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarsel::dns {
namespace {

namespace asio = boost::asio;
using common::net::conn::Task;
using component::dns::message::Message;

using AnswerChannel =
    asio::experimental::channel<void(boost::system::error_code, std::shared_ptr<Result<Message>>)>;

// The owner and the channel are parameters, so that they live in this task's own frame.
Task<void> SendAnswer([[maybe_unused]] std::shared_ptr<const void> owner,
                      Task<Result<Message>> exchanging, std::shared_ptr<AnswerChannel> channel) {
  auto answer = std::make_shared<Result<Message>>(co_await std::move(exchanging));
  // Does not suspend: with the caller gone, the answer stays in the free slot and goes away with
  // the channel.
  channel->try_send(boost::system::error_code{}, std::move(answer));
}

}  // namespace

Task<std::optional<Result<Message>>> AwaitOnOwnTask(std::shared_ptr<const void> owner,
                                                    Task<Result<Message>> exchanging) {
  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<AnswerChannel>(ex, 1);
  // Spawned detached, so the caller's cancellation reaches the receive below and not the exchange.
  asio::co_spawn(ex, SendAnswer(std::move(owner), std::move(exchanging), channel), asio::detached);
  auto receiving = channel->async_receive(asio::as_tuple(asio::use_awaitable));
  auto received = co_await std::move(receiving);
  // Set when the wait was cancelled; the pointer beside it is then null and must not be read.
  if (std::get<0>(received)) co_return std::nullopt;
  co_return std::move(*std::get<1>(received));
}

}  // namespace tarsel::dns
