#pragma once
// Batch: keyed tasks, each a coroutine of its own, with an optional limit on how many run at
// once. Every outcome is recorded under its key (a later task with the same key replaces the
// entry); the first failure is recorded once and cancels the batch: every task, running or
// started later, gets a terminal cancellation on its coroutine, which functions that await
// Asio operations observe. Nothing stops a function that does not.
//
// With a limit of n every Go starts its task at once, but at most n functions run at the same
// time; the others wait for a token, first come first served, whether cancelled or not.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/errors/result.h"
#include "common/taskgroup/exception_error.h"
#include "common/taskgroup/pending_tasks.h"

namespace tarsel::common::batch {

namespace asio = boost::asio;

struct Settings {
  int concurrency = 0;  // 0: no limit
};

struct Option {
  std::function<void(Settings&)> apply;
};

// At most n functions run at once; n must be at least 1.
inline Option WithConcurrencyNum(int n) {
  if (n < 1) throw std::invalid_argument("batch: concurrency must be at least 1");
  return {[=](Settings& s) { s.concurrency = n; }};
}

template <class T>
class Batch {
 public:
  using Function = std::function<asio::awaitable<tarsel::Result<T>>()>;

  struct Result {
    T Value{};
    tarsel::Error Err;
  };

  // The first failure and the key of its task.
  struct Error {
    std::string Key;
    tarsel::Error Err;
  };

  Batch(asio::any_io_executor executor, std::initializer_list<Option> options)
      : state_(std::make_shared<State>(std::move(executor))) {
    Settings settings;
    for (const Option& o : options)
      o.apply(settings);
    if (settings.concurrency > 0) {
      state_->tokens = std::make_unique<Tokens>(state_->executor, settings.concurrency);
      for (int i = 0; i < settings.concurrency; ++i)
        state_->tokens->try_send(boost::system::error_code{});
    }
  }

  void Go(std::string key, Function fn) {
    auto strand = asio::make_strand(state_->executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    typename std::list<Task>::iterator task;
    bool cancelled;
    {
      std::lock_guard lock(state_->mu);
      state_->pending.Started();
      task = state_->tasks.insert(state_->tasks.end(), Task{strand, signal});
      cancelled = state_->cancelled;
    }
    asio::co_spawn(
        strand, RunTask(state_, std::move(key), std::move(fn)),
        asio::bind_cancellation_slot(
            signal->slot(), [state = state_, task](std::exception_ptr) { Leave(state, task); }));
    if (cancelled)
      asio::post(strand, [signal] { signal->emit(asio::cancellation_type::terminal); });
  }

  // Waits until every task started so far has finished; returns the first failure, if any.
  asio::awaitable<std::optional<Error>> Wait() {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Done> done;
    {
      std::lock_guard lock(state_->mu);
      done = state_->pending.Waiter(executor);
    }
    if (done) co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    co_return Err();
  }

  std::optional<Error> Err() const {
    std::lock_guard lock(state_->mu);
    return state_->err;
  }

  // A copy of the outcomes recorded so far.
  std::map<std::string, Result> Results() const {
    std::lock_guard lock(state_->mu);
    return state_->results;
  }

 private:
  using Tokens = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  using Done = taskgroup::PendingTasks::Done;

  struct Task {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<asio::cancellation_signal> signal;
  };

  struct State {
    explicit State(asio::any_io_executor ex) : executor(std::move(ex)) {}
    asio::any_io_executor executor;
    std::unique_ptr<Tokens> tokens;
    mutable std::mutex mu;
    std::map<std::string, Result> results;
    std::optional<Error> err;
    bool cancelled = false;
    taskgroup::PendingTasks pending;
    std::list<Task> tasks;  // the running ones, to cancel
  };

  // Runs one task. The failure and the outcome are recorded before the token goes back, so
  // that the next task cannot fail "first" in its place.
  static asio::awaitable<void> RunTask(std::shared_ptr<State> state, std::string key, Function fn) {
    if (state->tokens) {
      // A task waits for its turn even after the batch was cancelled.
      co_await asio::this_coro::throw_if_cancelled(false);
      co_await state->tokens->async_receive(asio::bind_cancellation_slot(
          asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
      co_await asio::this_coro::throw_if_cancelled(true);
    }
    Result result;
    try {
      tarsel::Result<T> r = co_await fn();
      result = r.ok() ? Result{std::move(r).value(), {}} : Result{T{}, r.error()};
    } catch (...) {
      result = Result{T{}, taskgroup::ErrorOfException(std::current_exception())};
    }
    Record(state, key, std::move(result));
    if (state->tokens) state->tokens->try_send(boost::system::error_code{});
  }

  static void Record(const std::shared_ptr<State>& state, const std::string& key, Result result) {
    std::vector<Task> to_cancel;
    {
      std::lock_guard lock(state->mu);
      if (result.Err && !state->err) {
        state->err = Error{key, result.Err};
        state->cancelled = true;
        to_cancel.assign(state->tasks.begin(), state->tasks.end());
      }
      state->results[key] = std::move(result);
    }
    for (const Task& t : to_cancel) {
      asio::post(t.strand,
                 [signal = t.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
  }

  static void Leave(const std::shared_ptr<State>& state, typename std::list<Task>::iterator task) {
    taskgroup::PendingTasks::Waiters waiters;
    {
      std::lock_guard lock(state->mu);
      state->tasks.erase(task);
      waiters = state->pending.Ended();
    }
    taskgroup::PendingTasks::Wake(waiters);
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarsel::common::batch
