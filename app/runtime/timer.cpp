#include "app/runtime/timer.h"

namespace nerovik::runtime {

void Timer::start(Millis delay, std::function<void()> fire) {
  restart(false, delay, std::move(fire));
}

void Timer::startRepeating(Millis interval, std::function<void()> fire) {
  restart(true, interval, std::move(fire));
}

void Timer::restart(bool repeating, Millis interval, std::function<void()> fire) {
  stop();
  repeating_ = repeating;
  interval_ = interval;
  fire_ = std::move(fire);
  schedule();
}

void Timer::stop() {
  if (id_ != 0) appClock().cancelTimer(std::exchange(id_, 0));
}

void Timer::schedule() {
  id_ = appClock().startTimer(interval_, [this] {
    id_ = 0;
    // `fire_` may restart or stop this timer, or start another one: keep a copy to call.
    auto fire = fire_;
    if (repeating_) schedule();
    fire();
  });
}

}  // namespace nerovik::runtime
