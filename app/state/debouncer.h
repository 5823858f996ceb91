#pragma once

#include <functional>
#include <map>
#include <memory>

#include "app/records/enums.h"
#include "app/runtime/timer.h"

namespace nerovik::state {

// Merges bursts of the same task into one run after a quiet period: scheduling a key again
// cancels its pending run, so only the last scheduling runs, with what its action captured.
// Keys never cancel each other. Pending runs outlive whoever scheduled them.
class Debouncer {
 public:
  static constexpr runtime::Millis kDefaultDelay{600};

  static Debouncer& instance();

  // The action carries its own arguments (capture them): the last scheduling's arguments win.
  void schedule(records::FunctionTag key, std::function<void()> action,
                runtime::Millis delay = kDefaultDelay);
  bool isPending(records::FunctionTag key) const { return pending_.count(key) != 0; }

 private:
  std::map<records::FunctionTag, std::unique_ptr<runtime::Timer>> pending_;
};

}  // namespace nerovik::state
