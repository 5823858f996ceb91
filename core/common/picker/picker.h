#pragma once
// Picker: races several coroutines; the first that succeeds supplies the result.
//
// Each function passed to Go runs as a coroutine of its own. The picker cancels all of them
// (a terminal cancellation on each coroutine, which the Asio operations they await observe)
// at the first success, when the time-out passes, or on Close. The first error is kept for
// the caller to report why nothing succeeded. The picker never stops a function that does not
// await; each must return soon after it is cancelled.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/errors/errors.h"
#include "common/errors/result.h"
#include "common/taskgroup/exception_error.h"
#include "common/taskgroup/pending_tasks.h"

namespace tarsel::common::picker {

namespace asio = boost::asio;

template <class T>
class Picker {
 public:
  using Function = std::function<asio::awaitable<tarsel::Result<T>>()>;

  // A picker whose functions are cancelled at the latest after `timeout`.
  static Picker WithTimeout(asio::any_io_executor executor,
                            std::chrono::steady_clock::duration timeout) {
    Picker p(std::move(executor));
    p.state_->timer.expires_after(timeout);
    p.state_->timer.async_wait([state = p.state_](boost::system::error_code ec) {
      if (!ec) CancelAll(state);
    });
    return p;
  }

  void Go(Function fn) {
    auto strand = asio::make_strand(state_->executor);
    auto signal = std::make_shared<asio::cancellation_signal>();
    typename std::list<Task>::iterator task;
    {
      std::lock_guard lock(state_->mu);
      state_->pending.Started();
      task = state_->tasks.insert(state_->tasks.end(), Task{strand, signal});
    }
    asio::co_spawn(
        strand, RunTask(state_, task, std::move(fn)),
        asio::bind_cancellation_slot(
            signal->slot(), [state = state_, task](std::exception_ptr thrown, Outcome outcome) {
              if (thrown) outcome = Outcome{false, T{}, taskgroup::ErrorOfException(thrown)};
              Finish(state, task, std::move(outcome));
            }));
  }

  // Waits until every function started so far has returned, then returns the first success,
  // or T{} when none succeeded. When the waiting caller is cancelled, the functions are
  // cancelled and T{} is returned at once; they finish in the background.
  asio::awaitable<T> Wait() {
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<Done> done;
    {
      std::lock_guard lock(state_->mu);
      done = state_->pending.Waiter(executor);
    }
    if (done) {
      auto [ec] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        CancelAll(state_);
        co_return T{};
      }
    }
    CancelAll(state_);
    std::lock_guard lock(state_->mu);
    co_return state_->result;
  }

  // The first error recorded, whether or not a function succeeded.
  tarsel::Error Error() const {
    std::lock_guard lock(state_->mu);
    return state_->err;
  }

  // Cancels the functions if that has not happened yet.
  void Close() { CancelAll(state_); }

 private:
  struct Outcome {
    bool ok = false;
    T value{};
    tarsel::Error err;
  };

  struct Task {
    asio::strand<asio::any_io_executor> strand;
    std::shared_ptr<asio::cancellation_signal> signal;
    bool started = false;  // under State::mu
  };

  using Done = taskgroup::PendingTasks::Done;

  struct State {
    explicit State(asio::any_io_executor ex)
        : executor(ex), timer_strand(asio::make_strand(ex)), timer(timer_strand) {}
    asio::any_io_executor executor;
    asio::strand<asio::any_io_executor> timer_strand;
    asio::steady_timer timer;
    mutable std::mutex mu;
    bool cancelled = false;
    bool have_result = false;
    T result{};
    tarsel::Error err;
    taskgroup::PendingTasks pending;
    std::list<Task> tasks;  // the running ones, to cancel
  };

  explicit Picker(asio::any_io_executor executor)
      : state_(std::make_shared<State>(std::move(executor))) {}

  // A cancellation must not reach a coroutine before it has started: Asio then throws from
  // co_spawn's own frame, outside any handler. So CancelAll signals started tasks only, and a
  // task that starts after it signals itself; the post lands once `fn` first suspends.
  static asio::awaitable<Outcome> RunTask(std::shared_ptr<State> state,
                                          typename std::list<Task>::iterator task, Function fn) {
    bool cancelled;
    {
      std::lock_guard lock(state->mu);
      task->started = true;
      cancelled = state->cancelled;
    }
    if (cancelled) {
      asio::post(task->strand,
                 [signal = task->signal] { signal->emit(asio::cancellation_type::terminal); });
    }
    state.reset();
    tarsel::Result<T> r = co_await fn();
    if (!r.ok()) co_return Outcome{false, T{}, r.error()};
    co_return Outcome{true, std::move(r).value(), {}};
  }

  static void Finish(const std::shared_ptr<State>& state, typename std::list<Task>::iterator task,
                     Outcome outcome) {
    bool first_success = false;
    taskgroup::PendingTasks::Waiters waiters;
    {
      std::lock_guard lock(state->mu);
      state->tasks.erase(task);
      if (outcome.ok && !state->have_result) {
        state->have_result = true;
        state->result = std::move(outcome.value);
        first_success = true;
      } else if (!outcome.ok && !state->err) {
        state->err = outcome.err;
      }
      waiters = state->pending.Ended();
    }
    if (first_success) CancelAll(state);
    taskgroup::PendingTasks::Wake(waiters);
  }

  // Idempotent; safe from any thread.
  static void CancelAll(const std::shared_ptr<State>& state) {
    std::vector<Task> tasks;
    {
      std::lock_guard lock(state->mu);
      if (state->cancelled) return;
      state->cancelled = true;
      for (const Task& t : state->tasks)
        if (t.started) tasks.push_back(t);
    }
    for (const Task& t : tasks) {
      asio::post(t.strand,
                 [signal = t.signal] { signal->emit(asio::cancellation_type::terminal); });
    }
    asio::post(state->timer_strand, [state] { state->timer.cancel(); });
  }

  std::shared_ptr<State> state_;
};

}  // namespace tarsel::common::picker
