#pragma once

#include <cstdint>

namespace nerovik::ui {

// Tags asynchronous requests: an answer whose serial is no longer the current one is dropped.
class RequestSerial {
 public:
  std::uint64_t next() { return ++counter_; }
  // Makes every serial handed out so far stale.
  void invalidate() { ++counter_; }
  bool isCurrent(std::uint64_t serial) const { return serial == counter_; }

 private:
  std::uint64_t counter_ = 0;
};

}  // namespace nerovik::ui
