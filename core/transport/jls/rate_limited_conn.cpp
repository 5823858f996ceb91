#include "transport/jls/rate_limited_conn.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/errors.h"

namespace tarsel::transport::jls {

namespace asio = boost::asio;

namespace {

const Error kShortWrite = Error::New("short write");

}  // namespace

std::chrono::nanoseconds BitRateLimiter::Reserve(std::chrono::steady_clock::time_point now,
                                                 size_t n) {
  // 128-bit so that a large chunk at a low rate cannot overflow.
  const auto cost =
      static_cast<int64_t>(static_cast<unsigned __int128>(n) * 8 * 1'000'000'000 / rate_bps_);
  const auto start = next_ && *next_ > now ? *next_ : now;
  next_ = start + std::chrono::nanoseconds(cost);
  return start - now;
}

size_t BurstFor(uint64_t rate_bps) {
  return static_cast<size_t>(std::clamp<uint64_t>(rate_bps / 800, 1, 65536));
}

RateLimitedConn::RateLimitedConn(conn::ConnPtr inner, uint64_t rate_bps)
    : LayerConn(std::move(inner)),
      reads_(rate_bps),
      writes_(rate_bps),
      burst_(BurstFor(rate_bps)),
      read_timer_(inner_->get_executor()),
      write_timer_(inner_->get_executor()) {}

conn::Task<Error> RateLimitedConn::Wait(BitRateLimiter& limiter, asio::steady_timer& timer,
                                        size_t n) {
  if (closed_) co_return conn::kClosed;
  const auto wait = limiter.Reserve(std::chrono::steady_clock::now(), n);
  if (wait <= std::chrono::nanoseconds::zero()) co_return Error{};
  timer.expires_after(wait);
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  (void)ec;
  if (closed_) co_return conn::kClosed;
  co_return Error{};
}

conn::Task<conn::IoResult> RateLimitedConn::Read(std::span<uint8_t> p) {
  conn::IoResult r = co_await inner_->Read(p.first(std::min(p.size(), burst_)));
  if (r.n == 0) co_return r;
  Error waited = co_await Wait(reads_, read_timer_, r.n);
  if (!r.err) r.err = waited;
  co_return r;
}

conn::Task<conn::IoResult> RateLimitedConn::Write(std::span<const uint8_t> p) {
  size_t total = 0;
  while (total < p.size()) {
    const auto chunk = p.subspan(total, std::min(p.size() - total, burst_));
    if (Error err = co_await Wait(writes_, write_timer_, chunk.size()))
      co_return conn::IoResult{total, err};
    conn::IoResult w = co_await inner_->Write(chunk);
    total += w.n;
    if (w.err) co_return conn::IoResult{total, w.err};
    if (w.n < chunk.size()) co_return conn::IoResult{total, kShortWrite};
  }
  co_return conn::IoResult{total, {}};
}

Error RateLimitedConn::Close() {
  closed_ = true;
  read_timer_.cancel();
  write_timer_.cancel();
  return inner_->Close();
}

conn::ConnPtr NewRateLimitedConn(conn::ConnPtr c, uint64_t rate_bps) {
  if (rate_bps == 0) return c;
  return std::make_shared<RateLimitedConn>(std::move(c), rate_bps);
}

}  // namespace tarsel::transport::jls
