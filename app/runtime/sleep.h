#pragma once

#include <coroutine>

#include "app/runtime/clock.h"

namespace nerovik::runtime {

// `co_await sleepFor(d)` resumes the coroutine on the app clock after `d`.
inline auto sleepFor(Millis delay) {
  struct Awaiter {
    Millis delay;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
      appClock().startTimer(delay, [waiter] { waiter.resume(); });
    }
    void await_resume() const noexcept {}
  };
  return Awaiter{delay};
}

}  // namespace nerovik::runtime
