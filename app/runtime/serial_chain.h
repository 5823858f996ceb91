#pragma once

#include <qcoro/qcorotask.h>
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
    return runAfter(std::move(previous), std::move(mine), std::move(start));
  }

  // No task is waiting or running.
  bool idle() const { return !tail_ || tail_->isSet(); }

 private:
  struct Release {
    std::shared_ptr<Event> turn;
    ~Release() { turn->set(); }
  };

  template <class Start>
  static auto runAfter(std::shared_ptr<Event> previous, std::shared_ptr<Event> mine, Start start)
      -> std::invoke_result_t<Start> {
    if (previous) co_await previous->wait();
    Release release{std::move(mine)};
    co_return co_await start();
  }

  std::shared_ptr<Event> tail_;
};

}  // namespace nerovik::runtime
