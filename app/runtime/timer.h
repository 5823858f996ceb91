#pragma once

#include <functional>

#include "app/runtime/clock.h"

namespace nerovik::runtime {

// A timer on the app clock, owned by the object that uses it: destroying or restarting it
// cancels what was pending, so a callback never outlives its owner.
class Timer {
 public:
  Timer() = default;
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Calls `fire` once after `delay`.
  void start(Millis delay, std::function<void()> fire);
  // Calls `fire` every `interval` until stopped; each period counts from the previous
  // call's start, so a slow `fire` does not stretch the interval.
  void startRepeating(Millis interval, std::function<void()> fire);
  void stop();
  bool isActive() const { return id_ != 0; }

 private:
  void restart(bool repeating, Millis interval, std::function<void()> fire);
  void schedule();

  Clock::TimerId id_ = 0;
  Millis interval_{0};
  bool repeating_ = false;
  std::function<void()> fire_;
};

}  // namespace nerovik::runtime
