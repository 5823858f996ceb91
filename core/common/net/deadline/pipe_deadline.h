#pragma once
// PipeDeadline: a deadline that coroutines wait on together with other events.
//
// Wait(notifier) suspends until the deadline passes or somebody calls Wake; waiters then
// re-check their conditions (data arrived, end closed, deadline moved). Set wakes every waiter
// so a moved deadline takes effect for a read that is already waiting. Everything runs on the
// connection's executor, so checking a condition and starting to wait cannot miss a wake-up.
#include <vector>

#include "common/net/conn/conn.h"
#include "common/net/conn/waiters.h"

namespace tarsel::common::net::deadline {

using conn::Deadline;
using conn::Task;

using conn::Waiters;

class PipeDeadline {
 public:
  // kNoDeadline clears it.
  void Set(Deadline t);
  Deadline Get() const { return t_; }
  bool Passed() const;
  // Waits until the deadline passes or a Wake/Set.
  Task<void> Wait() { return waiters_.Wait(t_); }
  void Wake() { waiters_.Wake(); }

 private:
  Deadline t_ = conn::kNoDeadline;
  Waiters waiters_;
};

}  // namespace tarsel::common::net::deadline
