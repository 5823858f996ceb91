#pragma once
// The deadline of one direction of a socket: a timer that, when the point in time passes,
// cancels the operation waiting in that direction and makes later ones fail at once.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>
#include <memory>

#include "common/net/conn/conn.h"

namespace tarsel::common::net::conn {

class OpDeadline {
 public:
  OpDeadline() = default;
  OpDeadline(const OpDeadline&) = delete;
  OpDeadline& operator=(const OpDeadline&) = delete;
  ~OpDeadline();

  // Arms the deadline at t (kNoDeadline clears it). A time already past cancels the pending
  // operation now.
  void Set(const Executor& ex, Deadline t);
  // Stops the timer for good (the connection is closing).
  void Stop();
  bool Passed() const;
  // True once a deadline was ever set; operations then bind Slot() so the timer can cancel them.
  bool Armed() const { return state_ != nullptr; }
  // True while a deadline is set (one that was cleared again does not count).
  bool Active() const;
  boost::asio::cancellation_slot Slot();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Closes a socket for good: both its deadlines stop, and what closing reports is of no use.
template <class Socket>
void CloseSocket(Socket& socket, OpDeadline& read, OpDeadline& write) {
  read.Stop();
  write.Stop();
  boost::system::error_code ec;
  socket.close(ec);
}

// Why an operation of a socket with deadline `dl` failed with `ec`: closed when the socket was
// closed, a timeout when the deadline cancelled it, else the system error.
Error SocketOpCause(const boost::system::error_code& ec, bool closed, const OpDeadline& dl);

}  // namespace tarsel::common::net::conn
