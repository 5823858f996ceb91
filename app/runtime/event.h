#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace nerovik::runtime {

// A one-shot signal that coroutines can wait for. set() resumes every waiter at once, in the
// order they began to wait; waiting on a set event does not suspend.
class Event {
 public:
  bool isSet() const { return set_; }

  void set() {
    if (set_) return;
    set_ = true;
    auto waiters = std::exchange(waiters_, {});
    for (auto waiter : waiters)
      waiter.resume();
  }

  auto wait() {
    struct Awaiter {
      Event& event;
      bool await_ready() const noexcept { return event.set_; }
      void await_suspend(std::coroutine_handle<> waiter) { event.waiters_.push_back(waiter); }
      void await_resume() const noexcept {}
    };
    return Awaiter{*this};
  }

 private:
  bool set_ = false;
  std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace nerovik::runtime
