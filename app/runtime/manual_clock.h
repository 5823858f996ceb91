#pragma once

#include <map>
#include <utility>

#include "app/runtime/clock.h"

namespace nerovik::runtime {

// A clock that only moves when told to: timers fire, in due order, inside advance().
// While it exists it is the app clock.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  QDateTime now() const override { return wall_; }
  Millis monotonic() const override { return monotonic_; }
  TimerId startTimer(Millis delay, std::function<void()> fire) override;
  void cancelTimer(TimerId id) override;

  // Moves both clocks forward by `step`, firing every timer that falls due on the way at its own
  // time (timers started by a firing timer fire too when they fall inside the step).
  void advance(Millis step);
  // Sets the wall clock alone, as when the user changes the system time.
  void setWall(QDateTime wall) { wall_ = std::move(wall); }
  int pendingTimers() const { return static_cast<int>(timers_.size()); }
  // Whether a timer falls due exactly `delay` from now: a test moves the time only once the
  // wait it means has begun, which can be some event-loop turns after what starts it.
  bool hasTimerDueIn(Millis delay) const;

 private:
  QDateTime wall_;
  Millis monotonic_{0};
  // Due time and start order decide which timer fires first.
  std::map<std::pair<Millis, TimerId>, std::function<void()>> timers_;
};

}  // namespace nerovik::runtime
