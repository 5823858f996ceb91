// The relay's rate: the chunk size it moves, and when each chunk may pass.
#include "transport/jls/rate_limited_conn.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "common/net/conn/run_for_test.h"

namespace tarsel::transport::jls {
namespace {

using namespace std::chrono_literals;

TEST(JlsRateLimit, BurstIsTenMillisecondsOfTheRateWithinBounds) {
  const std::pair<uint64_t, size_t> cases[] = {
      {8'000'000, 10'000}, {4'000, 5}, {100'000'000'000, 65'536}, {799, 1}, {1, 1},
  };
  for (const auto& [rate, burst] : cases)
    EXPECT_EQ(BurstFor(rate), burst) << rate;
}

TEST(JlsRateLimit, ReservationsQueueBehindEachOtherAndIdleTimeEarnsNothing) {
  BitRateLimiter limiter(8'000'000);  // one byte per microsecond
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(limiter.Reserve(t0, 10'000), 0ns);
  EXPECT_EQ(limiter.Reserve(t0, 10'000), 10ms);
  EXPECT_EQ(limiter.Reserve(t0 + 5ms, 1), 15ms);
  // Long after the budget ran out the next chunk passes at once, and only it.
  EXPECT_EQ(limiter.Reserve(t0 + 1s, 5'000), 0ns);
  EXPECT_EQ(limiter.Reserve(t0 + 1s, 1), 5ms);
}

TEST(JlsRateLimit, UnlimitedIsTheConnectionItself) {
  boost::asio::io_context ioc;
  auto pair = common::net::conn::RunTask(ioc, common::net::conn::TcpPair());
  common::net::conn::ConnPtr c = pair.first;
  EXPECT_EQ(NewRateLimitedConn(c, 0), c);
  EXPECT_NE(NewRateLimitedConn(c, 1000), c);
}

}  // namespace
}  // namespace tarsel::transport::jls
