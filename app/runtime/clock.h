#pragma once

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>

namespace nerovik::runtime {

using Millis = std::chrono::milliseconds;

// The app's one source of time: wall time, monotonic time and timers. Everything that waits or
// stamps goes through it, so tests drive time with a ManualClock instead of sleeping.
class Clock {
 public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  // Local wall time; it can jump (the user changes the clock).
  virtual QDateTime now() const = 0;
  // Time since an arbitrary start; never goes back.
  virtual Millis monotonic() const = 0;
  // Calls `fire` once, on the GUI thread, after `delay` unless cancelled first. Ids are never 0.
  virtual TimerId startTimer(Millis delay, std::function<void()> fire) = 0;
  // Cancelling an id that fired or never existed does nothing.
  virtual void cancelTimer(TimerId id) = 0;
};

// The clock the app runs on: the system clock unless a test installed another one.
Clock& appClock();
// Installs `clock` (not owned) as the app clock; nullptr restores the system clock.
void setAppClock(Clock* clock);

}  // namespace nerovik::runtime
