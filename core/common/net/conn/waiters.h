#pragma once
// Waiters: coroutines of one executor waiting for "something changed".
//
// Wait suspends until Wake is called or a deadline passes; the waiter then re-checks its own
// condition. All users run on one executor, so checking a condition and starting to wait
// cannot miss a Wake in between.
#include <memory>
#include <vector>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

class Waiters {
 public:
  Waiters() = default;
  Waiters(const Waiters&) = delete;
  Waiters& operator=(const Waiters&) = delete;

  // Returns when Wake is called or `until` passes (kNoDeadline: only Wake).
  Task<void> Wait(Deadline until = kNoDeadline);
  void Wake();

 private:
  // Shared with every pending Wait: a waiting coroutine destroyed unresumed (its executor shut
  // down) takes its timer out of the list even when this object went first, so a later Wake
  // never reaches a timer that is gone.
  std::shared_ptr<std::vector<void*>> timers_ = std::make_shared<std::vector<void*>>();
};

// A lock for coroutines of one executor (writes that must not interleave across suspensions).
class AsyncMutex {
 public:
  Task<void> Lock();
  void Unlock();

 private:
  bool locked_ = false;
  Waiters waiters_;
};

}  // namespace tarsel::common::net::conn
