#pragma once
// Single: at most one run of a function at a time, its result reused for a wait period.
//
// Callers that arrive while a run is under way wait for it; callers within `wait` after a run
// finished get its stored value or error without running anything. `Reset` forgets both: a
// run under way still reaches its waiters but its result is not stored.
//
// Two ways to call it, for two kinds of function: `Do` blocks the calling thread and suits
// quick synchronous work (the interface table, a fastest-proxy lookup); `DoAsync` is awaitable
// and runs the function as a coroutine of its own, so a cancelled caller does not cancel the
// run for the others (a health check). A function that throws is reported to every waiter
// (the same exception is rethrown in each) and its run is not stored.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/errors/result.h"

namespace tarsel::common::singledo {

namespace asio = boost::asio;

template <class T>
struct Result {
  T Val{};
  Error Err;
  bool Shared = false;  // true for callers that joined a run or got a stored result
};

// Clock is a monotonic std::chrono clock; tests substitute their own.
template <class T, class Clock = std::chrono::steady_clock>
class Single {
 public:
  using SyncFunction = std::function<tarsel::Result<T>()>;
  using AsyncFunction = std::function<asio::awaitable<tarsel::Result<T>>()>;

  explicit Single(typename Clock::duration wait) : state_(std::make_shared<State>()) {
    state_->wait = wait;
  }

  // Blocks until the result is known.
  Result<T> Do(const SyncFunction& fn) {
    std::shared_ptr<Call> call;
    {
      std::unique_lock lock(state_->mu);
      if (auto fresh = FreshLocked()) return *fresh;
      if (state_->call) {
        call = state_->call;
        state_->cv.wait(lock, [&] { return call->done; });
        return Joined(*call);
      }
      call = state_->call = std::make_shared<Call>();
    }
    Outcome outcome;
    try {
      tarsel::Result<T> r = fn();
      if (r.ok()) {
        outcome.val = std::move(r).value();
      } else {
        outcome.err = r.error();
      }
    } catch (...) {
      outcome.panic = std::current_exception();
    }
    Finish(state_, call, outcome);
    if (outcome.panic) std::rethrow_exception(outcome.panic);
    return {std::move(outcome.val), std::move(outcome.err), false};
  }

  // Awaits the result. A cancelled wait returns an error; the run goes on for the others.
  asio::awaitable<Result<T>> DoAsync(AsyncFunction fn) {
    auto executor = co_await asio::this_coro::executor;
    auto channel = std::make_shared<Channel>(executor, 1);
    bool start = false;
    {
      std::unique_lock lock(state_->mu);
      if (auto fresh = FreshLocked()) co_return *fresh;
      if (!state_->call) {
        state_->call = std::make_shared<Call>();
        start = true;
      }
      state_->call->channels.push_back({channel, !start});
      if (start) Run(executor, state_->call, std::move(fn));
    }
    auto state = state_;
    auto [ec, outcome, shared] =
        co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    // The run's end holds each channel, under the lock, while it wakes the waiters; once it has
    // let go, this caller's reference is the last, so the channel ends here, on this caller's
    // executor, and not on the run's thread after this executor may be gone.
    { std::lock_guard lock(state->mu); }
    if (ec) co_return Result<T>{T{}, Error::New(ec.message()), false};
    if (outcome.panic) std::rethrow_exception(outcome.panic);
    co_return Result<T>{std::move(outcome.val), std::move(outcome.err), shared};
  }

  void Reset() {
    std::lock_guard lock(state_->mu);
    state_->call.reset();
    state_->stored.reset();
  }

 private:
  struct Outcome {
    T val{};
    Error err;
    std::exception_ptr panic;
  };
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome, bool)>;

  // The waiting caller owns its channel: a caller whose executor shut down takes the channel
  // with it, while its service still exists, instead of leaving it to the run's end.
  struct Waiter {
    std::weak_ptr<Channel> channel;
    bool shared;
  };

  struct Call {
    bool done = false;
    Outcome outcome;
    std::vector<Waiter> channels;
  };

  struct Stored {
    T val;
    Error err;
    typename Clock::time_point time;
  };

  struct State {
    std::mutex mu;
    std::condition_variable cv;  // wakes blocking waiters when a run finishes
    typename Clock::duration wait{};
    std::shared_ptr<Call> call;
    std::optional<Stored> stored;
  };

  // With the lock held: the stored result while it is fresh; a stale one is dropped.
  std::optional<Result<T>> FreshLocked() {
    if (state_->stored && Clock::now() - state_->stored->time < state_->wait) {
      return Result<T>{state_->stored->val, state_->stored->err, true};
    }
    state_->stored.reset();
    return std::nullopt;
  }

  static Result<T> Joined(const Call& call) {
    if (call.outcome.panic) std::rethrow_exception(call.outcome.panic);
    return {call.outcome.val, call.outcome.err, true};
  }

  static void Finish(const std::shared_ptr<State>& state, const std::shared_ptr<Call>& call,
                     const Outcome& outcome) {
    std::lock_guard lock(state->mu);
    call->done = true;
    call->outcome = outcome;
    if (state->call == call) {  // not reset meanwhile
      state->call.reset();
      if (!outcome.panic) state->stored = Stored{outcome.val, outcome.err, Clock::now()};
    }
    state->cv.notify_all();
    for (Waiter& w : call->channels)
      if (auto channel = w.channel.lock())
        channel->try_send(boost::system::error_code{}, outcome, w.shared);
    call->channels.clear();
  }

  void Run(const asio::any_io_executor& executor, std::shared_ptr<Call> call, AsyncFunction fn) {
    asio::co_spawn(
        executor,
        [fn = std::move(fn)]() -> asio::awaitable<Outcome> {
          tarsel::Result<T> r = co_await fn();
          if (!r.ok()) co_return Outcome{T{}, r.error(), nullptr};
          co_return Outcome{std::move(r).value(), Error{}, nullptr};
        },
        [state = state_, call = std::move(call)](std::exception_ptr panic, Outcome outcome) {
          if (panic) outcome.panic = panic;
          Finish(state, call, outcome);
        });
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarsel::common::singledo
