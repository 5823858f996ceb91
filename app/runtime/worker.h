#pragma once

#include <qcoro/qcorotask.h>
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThreadPool>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

namespace nerovik::runtime {

namespace detail {

// Kept apart from the value type, so that work returning a std::string is not ambiguous.
struct WorkFailure {
  std::string what;
};

// The coroutines waiting for a worker, from suspension to resumption. One still waiting when its
// event loop ends (a test's, the program's) is never resumed: listed here, its frames and those
// awaiting it stay reachable, and the leak checker does not count them.
void addPendingWait(void* frame);
void removePendingWait(void* frame);

// Runs the work on the global thread pool; the coroutine resumes on the application's thread.
// The work is held by pointer: g++ 12 awaits a copy of a named awaiter, and a copy of the work
// would keep what the work takes out of itself on the worker, to be freed on this thread.
template <class Work, class Value>
struct WorkerAwaiter {
  std::shared_ptr<Work> work;
  std::optional<std::variant<Value, WorkFailure>> result;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiter) {
    addPendingWait(waiter.address());
    QThreadPool::globalInstance()->start([this, waiter] {
      try {
        if constexpr (std::is_same_v<Value, std::monostate>) {
          (*work)();
          result.emplace(Value{});
        } else {
          result.emplace((*work)());
        }
      } catch (const std::exception& failure) {
        result.emplace(WorkFailure{failure.what()});
      } catch (...) {
        result.emplace(WorkFailure{"unknown error"});
      }
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [waiter] {
            removePendingWait(waiter.address());
            waiter.resume();
          },
          Qt::QueuedConnection);
    });
  }
  std::variant<Value, WorkFailure> await_resume() { return std::move(*result); }
};

template <class T>
QCoro::Task<T> runHeldOnWorker(QString label, std::shared_ptr<std::function<T()>> work) {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  // A named awaiter: g++ 12 destroys a temporary awaiter whose work holds captures wrongly.
  WorkerAwaiter<std::function<T()>, Value> awaiter{std::move(work), std::nullopt};
  auto result = co_await awaiter;
  if (auto* failure = std::get_if<WorkFailure>(&result)) {
    throw std::runtime_error(label.toStdString() + ": " + failure->what);
  }
  if constexpr (!std::is_void_v<T>) co_return std::move(std::get<Value>(result));
}

}  // namespace detail

// Runs `work` on a worker thread and resumes the awaiting coroutine on the application's
// (GUI) thread. A failure of `work` comes back as std::runtime_error("<label>: <what>").
template <class Work>
auto runOnWorker(QString label, Work work) -> QCoro::Task<std::invoke_result_t<Work>> {
  using T = std::invoke_result_t<Work>;
  // The work travels behind a shared pointer: g++ 12 destroys a coroutine parameter of closure
  // type twice when the closure owns its captures.
  return detail::runHeldOnWorker<T>(std::move(label),
                                    std::make_shared<std::function<T()>>(std::move(work)));
}

}  // namespace nerovik::runtime
