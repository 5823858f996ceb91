#include "component/slowdown/slowdown.h"

#include <cmath>
#include <random>

namespace tarsel::component::slowdown {

using namespace std::chrono_literals;

Duration Backoff::ForAttempt(double n) const {
  double min = static_cast<double>((Min.count() > 0 ? Min : Duration(100ms)).count());
  double max = static_cast<double>((Max.count() > 0 ? Max : Duration(10s)).count());
  if (min >= max) return Duration(static_cast<int64_t>(max));
  double factor = Factor > 0 ? Factor : 2;
  double d = min * std::pow(factor, n);
  if (Jitter) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    double r = static_cast<double>(rng() >> 11) / 9007199254740992.0;  // 53 bits / 2^53
    d = r * (d - min) + min;
  }
  if (!(d <= 9.223372036854775e18)) return Duration(static_cast<int64_t>(max));
  double whole = std::floor(d);
  if (whole < min) return Duration(static_cast<int64_t>(min));
  if (whole > max) return Duration(static_cast<int64_t>(max));
  return Duration(static_cast<int64_t>(whole));
}

SlowDown::SlowDown() {
  backoff_.Min = 10ms;
  backoff_.Max = 1s;
  backoff_.Factor = 2;
  backoff_.Jitter = true;
}

boost::asio::awaitable<bool> SlowDown::Wait() {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer timer(ex, backoff_.Duration_());
  auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !ec;
}

}  // namespace tarsel::component::slowdown
