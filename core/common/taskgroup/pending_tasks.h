#pragma once
// The count of a group's running tasks and the callers waiting for all of them to end. The
// group keeps it under its own mutex, next to the rest of its state, and wakes the waiters
// after letting the mutex go.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <vector>

namespace tarsel::common::taskgroup {

class PendingTasks {
 public:
  // Told once the last running task has ended.
  using Done = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  using Waiters = std::vector<std::shared_ptr<Done>>;

  void Started() { ++running_; }

  // A channel to wait on for the running tasks; null when none runs.
  std::shared_ptr<Done> Waiter(const boost::asio::any_io_executor& executor) {
    if (running_ == 0) return nullptr;
    auto done = std::make_shared<Done>(executor, 1);
    waiters_.push_back(done);
    return done;
  }

  // One task ended; when it was the last, the waiters to wake.
  Waiters Ended() {
    Waiters woken;
    if (--running_ == 0) woken.swap(waiters_);
    return woken;
  }

  static void Wake(const Waiters& waiters) {
    for (const auto& w : waiters)
      w->try_send(boost::system::error_code{});
  }

 private:
  int running_ = 0;
  Waiters waiters_;
};

}  // namespace tarsel::common::taskgroup
