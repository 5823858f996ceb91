#include "common/net/conn/waiters.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>

namespace tarsel::common::net::conn {
namespace {
namespace asio = boost::asio;

// A waiter whose executor shuts down before it is woken is destroyed unresumed; a Wake after
// that, or the waiters going first, must not reach its timer (the sanitizer build reports it).
TEST(Waiters, WaitersDestroyedUnresumedLeaveNoTimerBehind) {
  for (bool waiters_first : {false, true}) {
    SCOPED_TRACE(waiters_first ? "waiters destroyed first" : "woken after the shutdown");
    auto waiters = std::make_unique<Waiters>();
    int ended = 0;
    {
      asio::io_context ioc;
      for (int i = 0; i < 3; ++i)
        asio::co_spawn(
            ioc,
            [&]() -> Task<void> {
              co_await waiters->Wait();
              ++ended;
            },
            asio::detached);
      ioc.run_for(std::chrono::milliseconds(20));
      if (waiters_first) waiters.reset();
    }
    EXPECT_EQ(ended, 0);
    if (waiters) waiters->Wake();
  }
}

TEST(Waiters, WakeResumesEveryWaiterAndADeadlineOnlyItsOwn) {
  asio::io_context ioc;
  Waiters waiters;
  int woken = 0;
  bool timed_out = false;
  for (int i = 0; i < 2; ++i)
    asio::co_spawn(
        ioc,
        [&]() -> Task<void> {
          co_await waiters.Wait();
          ++woken;
        },
        asio::detached);
  asio::co_spawn(
      ioc,
      [&]() -> Task<void> {
        co_await waiters.Wait(Clock::now() + std::chrono::milliseconds(5));
        timed_out = true;
      },
      asio::detached);
  ioc.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(woken, 0);
  waiters.Wake();
  ioc.restart();
  ioc.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace tarsel::common::net::conn
