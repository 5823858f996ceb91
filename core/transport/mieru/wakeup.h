#pragma once
// Wakeup: wakes one coroutine, on whatever executor it runs, from any thread. A wake that comes
// before the wait is kept (one at most), so a waiter that found nothing to do under a lock, and
// a waker that changed things under the same lock, never miss each other; a waiter may wake once
// for nothing and then looks again.
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "common/net/conn/conn.h"

namespace tarsel::transport::mieru {

class Wakeup {
 public:
  explicit Wakeup(common::net::conn::Executor ex) : channel_(std::move(ex), 1) {}

  void Wake() { channel_.try_send(boost::system::error_code{}); }
  // Returns on a wake, or once `until` passes (kNoDeadline: only on a wake).
  common::net::conn::Task<void> Wait(common::net::conn::Deadline until);

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel_;
};

}  // namespace tarsel::transport::mieru
