#pragma once
// Exponential back-off, and a slow-down that waits between attempts once an operation has
// failed more than ten times in a row.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "common/errors/result.h"

namespace tarsel::component::slowdown {

using Duration = std::chrono::nanoseconds;

struct Backoff {
  std::atomic<uint64_t> attempt{0};
  double Factor = 0;  // not above 0: 2
  bool Jitter = false;
  Duration Min{0};  // not above 0: 100 ms
  Duration Max{0};  // not above 0: 10 s

  // The delay for attempt n.
  Duration ForAttempt(double n) const;
  // The delay for the current attempt, which is then counted.
  Duration Duration_() { return ForAttempt(static_cast<double>(attempt++)); }
  double Attempt() const { return static_cast<double>(attempt.load()); }
  void AddAttempt() { ++attempt; }
  void Reset() { attempt = 0; }
};

class SlowDown {
 public:
  // Min 10 ms, Max 1 s, factor 2, jitter on.
  SlowDown();

  // Waits out the back-off delay; false when the wait was cancelled.
  boost::asio::awaitable<bool> Wait();

  // Runs `op` (returning a Result), waiting first after more than ten failures in a row.
  template <class Op>
  auto Do(Op op) -> decltype(op()) {
    if (err_times_.load() > 10) {
      if (!co_await Wait()) co_return Error::New("context canceled");
    }
    auto result = co_await op();
    if (!result.ok()) {
      ++err_times_;
    } else {
      err_times_ = 0;
      backoff_.Reset();
    }
    co_return result;
  }

  int64_t ErrTimes() const { return err_times_.load(); }

 private:
  std::atomic<int64_t> err_times_{0};
  Backoff backoff_;
};

}  // namespace tarsel::component::slowdown
