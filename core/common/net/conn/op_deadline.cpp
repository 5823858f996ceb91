/*
 * Turns a point in time into the cancellation of a socket operation. Set arms one timer, whose
 * handler marks the deadline passed and emits the signal bound to the operation; SocketOpCause
 * later reads that mark to tell a timeout from other aborts. The handler shares the state, so it
 * may outlive the OpDeadline.
 */
#include "common/net/conn/op_deadline.h"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::common::net::conn {

struct OpDeadline::State {
  explicit State(const Executor& ex) : timer(ex) {}
  boost::asio::steady_timer timer;
  boost::asio::cancellation_signal signal;
  bool passed = false;
  bool active = false;
  uint64_t generation = 0;
};

OpDeadline::~OpDeadline() {
  Stop();
}

void OpDeadline::Stop() {
  if (state_) {
    ++state_->generation;
    state_->timer.cancel();
  }
}

void OpDeadline::Set(const Executor& ex, Deadline t) {
  if (!state_) {
    if (t == kNoDeadline) return;
    state_ = std::make_shared<State>(ex);
  }
  State& s = *state_;
  // If wait 1 has expired but its handler is still queued, cancel comes too late; the handler then
  // finds generation 2 and does nothing.
  const uint64_t generation = ++s.generation;
  s.timer.cancel();
  s.passed = false;
  s.active = t != kNoDeadline;
  if (!s.active) return;
  if (t <= Clock::now()) {
    s.passed = true;
    s.signal.emit(boost::asio::cancellation_type::terminal);
    return;
  }
  s.timer.expires_at(t);
  s.timer.async_wait([state = state_, generation](const boost::system::error_code& ec) {
    if (ec || state->generation != generation) return;
    state->passed = true;
    state->signal.emit(boost::asio::cancellation_type::terminal);
  });
}

bool OpDeadline::Active() const {
  return state_ && state_->active;
}

bool OpDeadline::Passed() const {
  return state_ && state_->passed;
}

// Call only when Armed(): before the first real deadline there is no state.
boost::asio::cancellation_slot OpDeadline::Slot() {
  return state_->signal.slot();
}

Error SocketOpCause(const boost::system::error_code& ec, bool closed, const OpDeadline& dl) {
  // Closing aborts operations too, so it is tested before the deadline.
  if (closed) return kClosed;
  if (dl.Passed() && ec == boost::asio::error::operation_aborted) return kTimeout;
  return FromErrorCode(ec);
}

}  // namespace tarsel::common::net::conn
