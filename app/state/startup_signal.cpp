/*
 * Parks coroutines until start-up is marked ready or their own time limit runs out. A waiter is
 * one map entry with its coroutine handle and timer; markReady and giveUp both take the entry out
 * of the map before resuming the handle, so no waiter is resumed twice.
 */
#include "app/state/startup_signal.h"

#include <utility>

namespace nerovik::state {

StartupSignal::~StartupSignal() {
  // The timer callbacks hold a plain pointer to this signal, so they must not fire after it is
  // gone.
  for (const auto& entry : waiters_)
    runtime::appClock().cancelTimer(entry.second.timer);
}

void StartupSignal::markReady() {
  if (ready_) return;
  ready_ = true;
  // Emptied before the first resume, because a resumed coroutine may call back into this signal.
  auto waiters = std::exchange(waiters_, {});
  for (const auto& entry : waiters) {
    runtime::appClock().cancelTimer(entry.second.timer);
    entry.second.handle.resume();
  }
}

void StartupSignal::giveUp(std::uint64_t id) {
  auto it = waiters_.find(id);
  if (it == waiters_.end()) return;
  // Copied out first, since erase destroys the entry.
  const auto handle = it->second.handle;
  waiters_.erase(it);
  handle.resume();
}

QCoro::Task<> StartupSignal::wait() {
  struct Awaiter {
    StartupSignal& signal;
    bool await_ready() const noexcept { return signal.ready_; }
    void await_suspend(std::coroutine_handle<> handle) {
      const auto id = ++signal.lastId_;
      auto& waiter = signal.waiters_[id];
      waiter.handle = handle;
      waiter.timer = runtime::appClock().startTimer(kWaitLimit,
                                                    [signal = &signal, id] { signal->giveUp(id); });
    }
    void await_resume() const noexcept {}
  };
  // A named awaiter: g++ 12 mis-destroys temporaries inside a co_await expression.
  Awaiter awaiter{*this};
  co_await awaiter;
}

StartupSignal& startupReady() {
  // Never destroyed: at exit the app clock its waiters' timers belong to may already be gone.
  static auto* signal = new StartupSignal();
  return *signal;
}

void markStartupReady() {
  startupReady().markReady();
}

QCoro::Task<> waitStartupReady() {
  return startupReady().wait();
}

}  // namespace nerovik::state
