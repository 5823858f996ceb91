#pragma once
// Group: concurrent callers with the same key share one run of a function.
//
// While the function for a key runs, later callers with that key wait for it and receive its
// value and error. With `store_result`, finished results stay under their key (a load-once
// cache) until `Forget` or `Reset`. Values are handed to every caller uncopied: a caller that
// changes one copies it first.
//
// Waiting is awaitable: the run is a coroutine of its own on the caller's executor, so that a
// caller that is cancelled (a DNS query that gave up) neither cancels the run for the others
// nor loses it; a late result is still delivered to the remaining waiters. A function that
// throws is reported to every waiter: `Do` rethrows the same exception in each caller, and a
// `DoChan` queue receives it in `Panic`.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/errors/result.h"

namespace tarsel::common::singleflight {

namespace asio = boost::asio;

template <class T>
struct Result {
  T Val{};
  Error Err;
  bool Shared = false;       // false only for the caller whose run nobody else joined
  std::exception_ptr Panic;  // what the function threw, if it threw
};

template <class T>
class Group {
 public:
  using Function = std::function<asio::awaitable<tarsel::Result<T>>()>;
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, Result<T>)>;

  explicit Group(bool store_result = false) : state_(std::make_shared<State>()) {
    state_->store_result = store_result;
  }

  // Joins the run under way for `key` (or its stored result), or starts one. Rethrows what
  // the function threw. A cancelled wait returns an error; the run goes on for the others.
  asio::awaitable<Result<T>> Do(std::string key, Function fn) {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Channel> channel = DoChan(executor, std::move(key), std::move(fn));
    auto [ec, result] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Result<T>{T{}, Error::New(ec.message()), false, nullptr};
    if (result.Panic) std::rethrow_exception(result.Panic);
    co_return std::move(result);
  }

  // Like Do, but never waits: the returned queue (capacity 1) receives exactly one Result.
  std::shared_ptr<Channel> DoChan(const asio::any_io_executor& executor, std::string key,
                                  Function fn) {
    auto channel = std::make_shared<Channel>(executor, 1);
    std::shared_ptr<Call> call;
    {
      std::lock_guard lock(state_->mu);
      auto it = state_->calls.find(key);
      if (it != state_->calls.end()) {
        call = it->second;
        ++call->dups;
        if (call->done) {  // a stored result
          Result<T> r = call->result;
          r.Shared = true;
          channel->try_send(boost::system::error_code{}, std::move(r));
        } else {
          call->channels.push_back(channel);
        }
        return channel;
      }
      call = std::make_shared<Call>();
      call->channels.push_back(channel);
      state_->calls.emplace(key, call);
    }
    Run(executor, std::move(key), std::move(call), std::move(fn));
    return channel;
  }

  // Drops the key's entry; a run under way still reaches its waiters.
  void Forget(const std::string& key) {
    std::lock_guard lock(state_->mu);
    state_->calls.erase(key);
  }

  // Drops every entry.
  void Reset() {
    std::lock_guard lock(state_->mu);
    state_->calls.clear();
  }

 private:
  struct Call {
    bool done = false;
    Result<T> result;
    int dups = 0;
    std::vector<std::shared_ptr<Channel>> channels;
  };

  struct State {
    std::mutex mu;
    std::unordered_map<std::string, std::shared_ptr<Call>> calls;
    bool store_result = false;
  };

  // The function's outcome as a default-constructible value, which co_spawn requires.
  struct Outcome {
    T val{};
    Error err;
  };

  // A run's claim on its key, held by the run's completion handler. A run can end without
  // finishing: when its executor's context is destroyed, the handler is destroyed uncalled.
  // Its entry then goes with it, so that the next caller starts a run of its own instead of
  // waiting for this one forever, and the waiters' queues, which belong to that context, are
  // not kept (the group may live on, as the engine's process-wide resolvers do).
  struct Claim {
    std::shared_ptr<State> state;
    std::string key;
    std::shared_ptr<Call> call;

    Claim(std::shared_ptr<State> s, std::string k, std::shared_ptr<Call> c)
        : state(std::move(s)), key(std::move(k)), call(std::move(c)) {}
    Claim(Claim&&) = default;
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (!call) return;  // moved from
      std::lock_guard lock(state->mu);
      if (call->done) return;
      auto it = state->calls.find(key);
      if (it != state->calls.end() && it->second == call) state->calls.erase(it);
      call->channels.clear();
    }
  };

  void Run(const asio::any_io_executor& executor, std::string key, std::shared_ptr<Call> call,
           Function fn) {
    asio::co_spawn(
        executor,
        [fn = std::move(fn)]() -> asio::awaitable<Outcome> {
          tarsel::Result<T> r = co_await fn();
          if (!r.ok()) co_return Outcome{T{}, r.error()};
          co_return Outcome{std::move(r).value(), Error{}};
        },
        [claim = Claim(state_, std::move(key), std::move(call))](std::exception_ptr panic,
                                                                 Outcome outcome) {
          const std::shared_ptr<State>& state = claim.state;
          const std::string& key = claim.key;
          const std::shared_ptr<Call>& call = claim.call;
          std::lock_guard lock(state->mu);
          call->done = true;
          call->result = Result<T>{std::move(outcome.val), std::move(outcome.err), false, panic};
          auto it = state->calls.find(key);
          if (it != state->calls.end() && it->second == call && !state->store_result) {
            state->calls.erase(it);
          }
          Result<T> shared = call->result;
          shared.Shared = call->dups > 0;
          for (auto& channel : call->channels) {
            channel->try_send(boost::system::error_code{}, shared);  // room for one: never blocks
          }
          call->channels.clear();
        });
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarsel::common::singleflight
