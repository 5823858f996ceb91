/*
 * Reports 60 at once and then each tick's value, stopping the timer before 0 is reported so that a
 * listener may restart it.
 */
#include "app/signin/code_countdown.h"

namespace nerovik::signin {

void CodeCountdown::restart() {
  timer_.stop();
  seconds_ = kSeconds;
  if (listener_) listener_(seconds_);
  timer_.startRepeating(runtime::Millis(1000), [this] { tick(); });
}

void CodeCountdown::tick() {
  --seconds_;
  if (seconds_ <= 0) {
    seconds_ = 0;
    timer_.stop();
  }
  if (listener_) listener_(seconds_);
}

}  // namespace nerovik::signin
