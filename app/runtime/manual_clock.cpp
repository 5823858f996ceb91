#include "app/runtime/manual_clock.h"

namespace nerovik::runtime {

ManualClock::ManualClock(QDateTime start) : wall_(std::move(start)) {
  setAppClock(this);
}

ManualClock::~ManualClock() {
  setAppClock(nullptr);
}

Clock::TimerId ManualClock::startTimer(Millis delay, std::function<void()> fire) {
  // Ids are unique across clocks, so that an id kept from an earlier clock (a test before this
  // one) cannot cancel a timer of this one.
  static TimerId lastId = 0;
  TimerId id = ++lastId;
  timers_.emplace(std::make_pair(monotonic_ + std::max(delay, Millis(0)), id), std::move(fire));
  return id;
}

void ManualClock::cancelTimer(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

bool ManualClock::hasTimerDueIn(Millis delay) const {
  const Millis due = monotonic_ + delay;
  for (const auto& [key, fire] : timers_) {
    if (key.first == due) return true;
  }
  return false;
}

void ManualClock::advance(Millis step) {
  const Millis end = monotonic_ + step;
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    auto it = timers_.begin();
    Millis due = it->first.first;
    auto fire = std::move(it->second);
    timers_.erase(it);
    wall_ = wall_.addMSecs((due - monotonic_).count());
    monotonic_ = due;
    fire();
  }
  wall_ = wall_.addMSecs((end - monotonic_).count());
  monotonic_ = end;
}

}  // namespace nerovik::runtime
