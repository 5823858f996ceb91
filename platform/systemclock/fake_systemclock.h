#pragma once
// Test double of the system clock: records every time it was asked to set, answers with
// `error`.
#include <mutex>
#include <string>
#include <vector>

#include "platform/systemclock/systemclock.h"

namespace platform::systemclock {

class FakeSystemClock final : public SystemClock {
 public:
  explicit FakeSystemClock(std::string error = {}) : error_(std::move(error)) {}
  std::string Set(std::chrono::system_clock::time_point utc) override {
    std::lock_guard lock(mu_);
    sets_.push_back(utc);
    return error_;
  }
  std::vector<std::chrono::system_clock::time_point> Sets() {
    std::lock_guard lock(mu_);
    return sets_;
  }

 private:
  std::string error_;
  std::mutex mu_;
  std::vector<std::chrono::system_clock::time_point> sets_;
};

}  // namespace platform::systemclock
