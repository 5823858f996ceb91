#include "component/slowdown/slowdown.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tarsel::component::slowdown {
namespace {

using namespace std::chrono_literals;

TEST(BackoffTest, ForAttempt) {
  Backoff b;
  b.Min = 10ms;
  b.Max = 5ms;
  EXPECT_EQ(b.ForAttempt(0), Duration(5ms));
  Backoff plain;
  plain.Min = 10ms;
  plain.Max = 10s;
  EXPECT_EQ(plain.ForAttempt(0), Duration(10ms));
  EXPECT_EQ(plain.ForAttempt(1), Duration(20ms));
  EXPECT_EQ(plain.ForAttempt(2), Duration(40ms));
  EXPECT_EQ(plain.ForAttempt(200), Duration(10s));
  Backoff jitter;
  jitter.Min = 10ms;
  jitter.Max = 1s;
  jitter.Jitter = true;
  for (int i = 0; i < 50; ++i) {
    auto d = jitter.ForAttempt(2);
    EXPECT_GE(d, Duration(10ms));
    EXPECT_LE(d, Duration(40ms));
  }
}

TEST(SlowDownTest, WaitsOnlyAfterMoreThanTenFailures) {
  boost::asio::io_context ioc;
  SlowDown s;
  int calls = 0;
  bool fail = true;
  auto op = [&]() -> boost::asio::awaitable<Result<int>> {
    ++calls;
    if (fail) co_return Error::New("down");
    co_return 1;
  };
  boost::asio::co_spawn(
      ioc,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 11; ++i)
          (void)co_await s.Do(op);
        fail = false;
        (void)co_await s.Do(op);
      },
      boost::asio::detached);
  ioc.run();
  EXPECT_EQ(calls, 12);
  EXPECT_EQ(s.ErrTimes(), 0);
}

}  // namespace
}  // namespace tarsel::component::slowdown
