#include "transport/sudoku/preconnect_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/net/conn/run_for_test.h"
#include "common/net/deadline/pipe.h"

namespace tarsel::transport::sudoku {
namespace preconnect_test {

namespace asio = boost::asio;
using common::net::conn::RunTask;
using namespace std::chrono_literals;

// A pool on a clock the test moves, whose dials each give one end of a new pipe (counted), or
// wait for `release` first when `hold` is set.
struct PoolFixture {
  asio::io_context ioc;
  conn::Clock::time_point now = conn::Clock::now();
  std::shared_ptr<PreconnectLimiter> limiter = std::make_shared<PreconnectLimiter>(64);
  int dials = 0;
  bool hold = false;
  std::shared_ptr<asio::steady_timer> release =
      std::make_shared<asio::steady_timer>(ioc, conn::Clock::time_point::max());

  std::shared_ptr<PreparedConnPool> Pool() {
    PreparedConnPool::Options options;
    options.limiter = limiter;
    options.now = [this] { return now; };
    return std::make_shared<PreparedConnPool>(ioc.get_executor(), options);
  }
  PreparedConnPool::DialFunc Dial() {
    return [this]() -> conn::Task<Result<conn::ConnPtr>> {
      ++dials;
      if (hold) {
        auto waiting = release;
        co_await waiting->async_wait(asio::as_tuple(asio::use_awaitable));
      }
      co_return common::net::deadline::Pipe(ioc.get_executor()).first;
    };
  }
  void Settle() {
    ioc.restart();
    ioc.poll();
  }
};

// A prepared connection is handed out until 4 s after its dial finished, never after.
TEST(PreconnectPoolTest, HandsOutPreparedConnectionsForFourSeconds) {
  struct Case {
    const char* name;
    conn::Clock::duration waited;
    bool handed_out;
  } cases[] = {
      {"at once", 0s, true},
      {"3.999 s later", 3999ms, true},
      {"4 s later", 4s, false},
      {"a minute later", 60s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PoolFixture f;
    auto pool = f.Pool();
    EXPECT_EQ(pool->Fill(1, f.Dial()), 1u);
    f.Settle();
    EXPECT_EQ(pool->Ready(), 1u);
    EXPECT_EQ(f.limiter->Free(), 63u);
    f.now += c.waited;
    conn::ConnPtr taken = RunTask(f.ioc, pool->Take());
    EXPECT_EQ(taken != nullptr, c.handed_out);
    // Handed out or dropped, the connection holds no slot any more.
    EXPECT_EQ(f.limiter->Free(), 64u);
    EXPECT_EQ(pool->Ready(), 0u);
  }
}

// A prepared connection nobody takes is closed at its expiry, and its slot is free again.
TEST(PreconnectPoolTest, ClosesWhatNobodyTookAtItsExpiry) {
  PoolFixture f;
  PreparedConnPool::Options options;
  options.limiter = f.limiter;
  options.expiry = 50ms;
  auto pool = std::make_shared<PreparedConnPool>(f.ioc.get_executor(), options);
  pool->Fill(1, f.Dial());
  f.Settle();
  EXPECT_EQ(pool->Ready(), 1u);
  EXPECT_EQ(f.limiter->Free(), 63u);
  f.ioc.restart();
  f.ioc.run_for(500ms);
  EXPECT_EQ(pool->Ready(), 0u);
  EXPECT_EQ(f.limiter->Free(), 64u);
  EXPECT_EQ(RunTask(f.ioc, pool->Take()), nullptr);
}

// Fill starts only the dials that make up the target, counting ready and pending ones; an
// exhausted limiter makes a started dial dial nothing.
TEST(PreconnectPoolTest, FillsUpToTheTargetWithinTheLimiter) {
  {
    SCOPED_TRACE("fill 3 with 1 ready and 1 pending");
    PoolFixture f;
    auto pool = f.Pool();
    pool->Fill(1, f.Dial());
    f.Settle();
    f.hold = true;
    pool->Fill(2, f.Dial());
    f.Settle();
    EXPECT_EQ(pool->Ready(), 1u);
    EXPECT_EQ(pool->Pending(), 1u);
    EXPECT_EQ(pool->Fill(3, f.Dial()), 1u);
    f.Settle();
    EXPECT_EQ(f.dials, 3);
    EXPECT_EQ(pool->Fill(3, f.Dial()), 0u);
    f.release->expires_at(conn::Clock::time_point::min());
    f.Settle();
    EXPECT_EQ(pool->Ready(), 3u);
    pool->Close();
    EXPECT_EQ(f.limiter->Free(), 64u);
  }
  {
    SCOPED_TRACE("an exhausted limiter");
    PoolFixture f;
    f.limiter = std::make_shared<PreconnectLimiter>(1);
    auto held = f.limiter->Acquire();
    auto pool = f.Pool();
    pool->Fill(2, f.Dial());
    f.Settle();
    EXPECT_EQ(f.dials, 0);
    EXPECT_EQ(pool->Pending(), 0u);
    EXPECT_EQ(RunTask(f.ioc, pool->Take()), nullptr);
  }
}

// Take waits for a dial still running rather than finding nothing.
TEST(PreconnectPoolTest, TakeWaitsForAPendingDial) {
  PoolFixture f;
  f.hold = true;
  auto pool = f.Pool();
  pool->Fill(1, f.Dial());
  conn::ConnPtr taken;
  bool done = false;
  asio::co_spawn(
      f.ioc,
      [&]() -> conn::Task<void> {
        taken = co_await pool->Take();
        done = true;
      },
      asio::detached);
  f.Settle();
  EXPECT_FALSE(done);
  f.release->expires_at(conn::Clock::time_point::min());
  f.Settle();
  EXPECT_TRUE(done);
  EXPECT_NE(taken, nullptr);
}

}  // namespace preconnect_test
}  // namespace tarsel::transport::sudoku
