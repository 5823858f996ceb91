#pragma once
// The coalescing both watcher backends share: every event of a burst pushes the callback back,
// and it runs once `delay` has passed without another.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace platform::filewatch {

class ChangeDebounce {
 public:
  ChangeDebounce(std::function<void()> on_change, std::chrono::milliseconds delay)
      : on_change_(std::move(on_change)), delay_(delay) {}

  // How long the watcher may wait for its next event: -1 (no limit) while no callback is
  // pending, else the milliseconds until it is due, 0 when it is overdue.
  int64_t WaitMilliseconds() const {
    if (!due_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - Clock::now());
    return left.count() > 0 ? left.count() : 0;
  }

  // An event named the watched file: the callback is due `delay` from now.
  void Touched() { due_ = Clock::now() + delay_; }

  // Runs the callback when it has come due.
  void RunIfDue() {
    if (due_ && Clock::now() >= *due_) {
      due_.reset();
      on_change_();
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  const std::function<void()> on_change_;
  const std::chrono::milliseconds delay_;
  std::optional<Clock::time_point> due_;
};

}  // namespace platform::filewatch
