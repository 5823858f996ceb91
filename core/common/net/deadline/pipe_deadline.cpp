/*
 * Stores the deadline and tests it against the clock; with kNoDeadline, Passed stays false.
 */
#include "common/net/deadline/pipe_deadline.h"

namespace tarsel::common::net::deadline {

void PipeDeadline::Set(Deadline t) {
  t_ = t;
  waiters_.Wake();
}

bool PipeDeadline::Passed() const {
  return t_ != conn::kNoDeadline && conn::Clock::now() >= t_;
}

}  // namespace tarsel::common::net::deadline
