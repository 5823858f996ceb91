#pragma once

#include <qcoro/qcorotask.h>
#include <coroutine>
#include <cstdint>
#include <map>

#include "app/runtime/clock.h"

namespace nerovik::state {

// The one-shot "start-up is done" signal: incomplete until the start-up sequence has restored the
// sign-in state and run its first update check, complete for the rest of the process. Pages that
// should not compete with start-up wait for it, but never longer than 20 seconds, so a start-up
// that hangs does not keep them waiting for ever.
class StartupSignal {
 public:
  static constexpr runtime::Millis kWaitLimit{20000};

  StartupSignal() = default;
  ~StartupSignal();
  StartupSignal(const StartupSignal&) = delete;
  StartupSignal& operator=(const StartupSignal&) = delete;

  bool isReady() const { return ready_; }
  // Completes the signal; later calls do nothing.
  void markReady();
  // Resumes when the signal completes or kWaitLimit after it began waiting, whichever is first;
  // at once when it is already complete.
  QCoro::Task<> wait();

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    runtime::Clock::TimerId timer = 0;
  };
  void giveUp(std::uint64_t id);

  bool ready_ = false;
  std::uint64_t lastId_ = 0;
  std::map<std::uint64_t, Waiter> waiters_;
};

// The process-wide signal.
StartupSignal& startupReady();
void markStartupReady();
QCoro::Task<> waitStartupReady();

}  // namespace nerovik::state
