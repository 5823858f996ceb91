#pragma once

#include <functional>

#include "app/runtime/timer.h"

namespace nerovik::signin {

// The e-mail code button's wait: 60 seconds after a code was sent, counted down once a second
// on the app clock. The button takes taps again at 0.
class CodeCountdown {
 public:
  static constexpr int kSeconds = 60;

  int seconds() const { return seconds_; }
  bool running() const { return seconds_ > 0; }
  // Starts again from 60, dropping a countdown in progress.
  void restart();
  // Ends the countdown where it is (the page went away).
  void stop() { timer_.stop(); }
  // Called with each new value.
  void onChanged(std::function<void(int)> listener) { listener_ = std::move(listener); }

 private:
  void tick();

  runtime::Timer timer_;
  int seconds_ = 0;
  std::function<void(int)> listener_;
};

}  // namespace nerovik::signin
