#include "adapter/outbound/easytier_start.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/cancel/context.h"

namespace tarsel::adapter::outbound {

namespace asio = boost::asio;

namespace {

// One waiting caller: the timer and the flag are touched only on the waiter's strand, so a
// wake that comes before the wait begins is not lost.
struct Sleeper {
  explicit Sleeper(asio::strand<asio::any_io_executor> s) : strand(s), timer(s) {}
  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  bool woken = false;
};

Task<void> SleepUntilWoken(std::shared_ptr<Sleeper> sleeper) {
  if (sleeper->woken) co_return;
  sleeper->timer.expires_at(asio::steady_timer::time_point::max());
  co_await sleeper->timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

Task<void> BackgroundStart::Run(std::shared_ptr<State> state, Start start) {
  Error err = co_await start();
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(state->mu);
    state->finished = true;
    state->result = err;
    wakes.swap(state->wakes);
  }
  for (const auto& wake : wakes)
    wake();
}

Task<Error> BackgroundStart::Wait(context::ContextPtr ctx, Start start) {
  auto ex = co_await asio::this_coro::executor;
  auto sleeper = std::make_shared<Sleeper>(asio::make_strand(ex));
  std::function<void()> wake = [sleeper] {
    asio::post(sleeper->strand, [sleeper] {
      sleeper->woken = true;
      sleeper->timer.cancel();
    });
  };
  bool launch = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->finished) co_return state_->result;
    launch = !state_->launched;
    state_->launched = true;
    state_->wakes.push_back(wake);
  }
  if (launch) asio::co_spawn(ex, Run(state_, std::move(start)), asio::detached);
  auto stop = ctx->AfterFunc(wake);
  auto sleeping = asio::co_spawn(sleeper->strand, SleepUntilWoken(sleeper), asio::use_awaitable);
  co_await std::move(sleeping);
  stop();
  {
    std::lock_guard lock(state_->mu);
    if (state_->finished) co_return state_->result;
  }
  if (Error why = ctx->Err()) co_return why;
  co_return common::cancel::kCanceled;
}

bool BackgroundStart::Settle(Error err) {
  std::lock_guard lock(state_->mu);
  if (state_->launched) return false;
  state_->launched = true;
  state_->finished = true;
  state_->result = std::move(err);
  return true;
}

}  // namespace tarsel::adapter::outbound
