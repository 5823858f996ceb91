#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include <boost/asio/redirect_error.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tunnel/services.h"

namespace tarsel::tunnel {

namespace {

namespace asio = boost::asio;
using namespace std::chrono;

// Stand-in for the network base's back-off until that is wired in: minimum 10 ms, maximum
// 1 s, factor 2, jitter on.
class DefaultSlowDown final : public SlowDown {
 public:
  common::net::conn::Task<Error> Wait(context::cancel::ContextPtr ctx) override {
    const double product = 10e-3 * std::pow(2.0, attempt_++);
    std::uniform_real_distribution<double> draw(10e-3, std::max(10e-3, product));
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const double seconds_to_wait = std::clamp(draw(rng), 10e-3, 1.0);
    auto until =
        steady_clock::now() + duration_cast<nanoseconds>(duration<double>(seconds_to_wait));
    const bool bounded = ctx && ctx->CanEnd() && ctx->Deadline() < until;
    if (bounded) until = ctx->Deadline();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_at(until);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ctx) {
      if (Error err = ctx->Err()) co_return err;
      if (bounded) co_return context::cancel::kDeadlineExceeded;
    }
    co_return Error{};
  }

 private:
  int attempt_ = 0;
};

}  // namespace

std::unique_ptr<SlowDown> NewDefaultSlowDown() {
  return std::make_unique<DefaultSlowDown>();
}

Result<boost::asio::ip::address> HostValue::RandIP() const {
  if (is_domain || IPs.empty()) return Error::New("value type error");
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return IPs[std::uniform_int_distribution<size_t>(0, IPs.size() - 1)(rng)];
}

}  // namespace tarsel::tunnel
