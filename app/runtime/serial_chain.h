#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>
#include <type_traits>

#include "app/runtime/event.h"

namespace nerovik::runtime {

// Runs tasks one after another in the order they were handed in. A task that fails passes its
// failure to its own caller only: the next task runs all the same.
class SerialChain {
 public:
  // `start` is called when the previous task has ended and returns the task to await.
  template <class Start>
  auto run(Start start) -> std::invoke_result_t<Start> {
    auto previous = tail_;
    auto mine = std::make_shared<Event>();
    tail_ = mine;
    // The callable travels behind a shared pointer: g++ 12 destroys a coroutine parameter of
    // closure type twice when the closure owns its captures.
    using Task = std::invoke_result_t<Start>;
    auto held = std::make_shared<std::function<Task()>>(std::move(start));
    return runAfter<Task>(std::move(previous), std::move(mine), std::move(held));
  }

  // No task is waiting or running.
  bool idle() const { return !tail_ || tail_->isSet(); }

 private:
  struct Release {
    std::shared_ptr<Event> turn;
    ~Release() { turn->set(); }
  };

  template <class Task>
  static Task runAfter(std::shared_ptr<Event> previous, std::shared_ptr<Event> mine,
                       std::shared_ptr<std::function<Task()>> start) {
    if (previous) co_await previous->wait();
    Release release{std::move(mine)};
    auto task = (*start)();
    co_return co_await std::move(task);
  }

  std::shared_ptr<Event> tail_;
};

}  // namespace nerovik::runtime
