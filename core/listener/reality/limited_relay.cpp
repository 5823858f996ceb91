#include "listener/reality/limited_relay.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/relay.h"

namespace tarsel::listener::reality {

namespace asio = boost::asio;
namespace conn = common::net::conn;

namespace {

constexpr size_t kChunk = 16 * 1024;

// Bytes may be sent ahead of the rate up to the burst; beyond it the sender waits off its debt.
class TokenBucket {
 public:
  explicit TokenBucket(const LimitFallback& limit)
      : rate_(static_cast<double>(limit.BytesPerSec)),
        burst_(static_cast<double>(std::max(limit.BurstBytesPerSec, limit.BytesPerSec))),
        tokens_(burst_),
        last_(conn::Clock::now()) {}

  size_t Burst() const { return static_cast<size_t>(burst_); }

  // How long to wait before `n` bytes may go.
  conn::Clock::duration Take(size_t n) {
    const auto now = conn::Clock::now();
    tokens_ =
        std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    tokens_ -= static_cast<double>(n);
    if (tokens_ >= 0) return conn::Clock::duration::zero();
    return std::chrono::duration_cast<conn::Clock::duration>(
        std::chrono::duration<double>(-tokens_ / rate_));
  }

 private:
  double rate_;
  double burst_;
  double tokens_;
  conn::Clock::time_point last_;
};

conn::Task<void> LimitedOneWay(conn::Conn& dst, conn::Conn& src, LimitFallback limit) {
  TokenBucket bucket(limit);
  std::vector<uint8_t> buffer(limit.BytesPerSec == 0 ? kChunk : std::min(kChunk, bucket.Burst()));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  uint64_t passed = 0;
  for (;;) {
    conn::IoResult r = co_await src.Read(buffer);
    if (r.n > 0) {
      const uint64_t free_bytes = passed >= limit.AfterBytes ? 0 : limit.AfterBytes - passed;
      passed += r.n;
      if (limit.BytesPerSec > 0 && r.n > free_bytes) {
        const auto wait = bucket.Take(r.n - static_cast<size_t>(free_bytes));
        if (wait > conn::Clock::duration::zero()) {
          timer.expires_after(wait);
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
      }
      conn::IoResult w = co_await dst.Write(std::span<const uint8_t>(buffer.data(), r.n));
      if (w.err) {
        (void)dst.Close();
        co_return;
      }
    }
    if (r.err) {
      if (Is(r.err, conn::kEOF)) {
        (void)dst.CloseWrite();
      } else {
        (void)dst.Close();
      }
      co_return;
    }
  }
}

}  // namespace

conn::Task<void> RelayWithLimits(conn::ConnPtr client, conn::ConnPtr site, LimitFallback upload,
                                 LimitFallback download) {
  if (upload.BytesPerSec == 0 && download.BytesPerSec == 0) {
    co_await common::net::Relay(std::move(client), std::move(site));
    co_return;
  }
  using namespace asio::experimental::awaitable_operators;
  co_await (LimitedOneWay(*site, *client, upload) && LimitedOneWay(*client, *site, download));
  (void)client->Close();
  (void)site->Close();
}

}  // namespace tarsel::listener::reality
