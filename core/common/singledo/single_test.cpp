/*
 * Checks that Single shares one run among callers, reuses its result for the wait period and drops
 * it on Reset or a throw. The blocking tests call Do directly, one of them with a fake clock moved
 * by hand. The async tests hold a run open at a timer used as a gate, poll until the callers are
 * waiting, then cancel the timer to let the run finish.
 */
#include "common/singledo/single.h"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <stdexcept>

#include "common/utils/fake_clock_for_test.h"

namespace tarsel::common::singledo {
namespace {

using namespace std::chrono_literals;

using FakeClock = utils::testing::FakeClock<std::chrono::steady_clock>;

TEST(SingleTest, StoredResultIsReusedForTheWaitPeriod) {
  FakeClock::current = FakeClock::time_point(1h);
  Single<int, FakeClock> single(20s);
  int runs = 0;
  auto fn = [&]() -> tarsel::Result<int> { return ++runs; };
  Result<int> first = single.Do(fn);
  EXPECT_EQ(first.Val, 1);
  EXPECT_FALSE(first.Shared);
  FakeClock::current += 19s;
  Result<int> again = single.Do(fn);
  EXPECT_EQ(again.Val, 1);
  EXPECT_TRUE(again.Shared);
  // The age is now 19 + 1 = 20 s. The freshness test is a strict less-than, so a result exactly as
  // old as the wait is stale.
  FakeClock::current += 1s;
  EXPECT_EQ(single.Do(fn).Val, 2);
  // The clock has not moved since the second run, so only the reset can cause the third.
  single.Reset();
  EXPECT_EQ(single.Do(fn).Val, 3);

  const Error down = Error::New("no interfaces");
  Single<int, FakeClock> failing(20s);
  auto fail = [&]() -> tarsel::Result<int> {
    ++runs;
    return down;
  };
  const int before = runs;
  EXPECT_TRUE(Is(failing.Do(fail).Err, down));
  EXPECT_TRUE(Is(failing.Do(fail).Err, down));  // errors are reused like values
  EXPECT_EQ(runs, before + 1);
}

TEST(SingleTest, ThrowingFunctionIsRethrownAndNotStored) {
  Single<int> single(1h);
  int runs = 0;
  auto fn = [&]() -> tarsel::Result<int> {
    if (++runs == 1) throw std::runtime_error("boom");
    return 5;
  };
  // The stored result would last an hour, so the second call runs the function only because a
  // throw stores nothing.
  EXPECT_THROW(single.Do(fn), std::runtime_error);
  EXPECT_EQ(single.Do(fn).Val, 5);
}

class SingleAsyncTest : public ::testing::Test {
 protected:
  void Poll() {
    // A context that ran out of work is stopped, and poll() would then do nothing without the
    // restart.
    ctx_.restart();
    ctx_.poll();
  }
  // A timer that never expires, so only cancel() opens it. Cancelling wakes just the waits already
  // pending, so a test polls first to bring the run to its wait.
  std::shared_ptr<asio::steady_timer> Gate() {
    auto t = std::make_shared<asio::steady_timer>(ctx_);
    t->expires_at(asio::steady_timer::time_point::max());
    return t;
  }
  Single<int>::AsyncFunction Fn(int value, std::shared_ptr<asio::steady_timer> gate) {
    return [this, value, gate]() -> asio::awaitable<tarsel::Result<int>> {
      ++runs_;
      co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
      if (value < 0) throw std::runtime_error("boom");
      co_return value;
    };
  }
  // The coroutine keeps references to s and out, so both must outlive the polling. out stays empty
  // until DoAsync returns.
  void Call(Single<int>& s, Single<int>::AsyncFunction fn, std::optional<Result<int>>& out) {
    asio::co_spawn(
        ctx_, [&s, fn, &out]() -> asio::awaitable<void> { out = co_await s.DoAsync(fn); },
        asio::detached);
  }
  asio::io_context ctx_;
  int runs_ = 0;
};

TEST_F(SingleAsyncTest, ZeroWaitStillSharesOneRun) {
  // No age is less than 0, so a stored result is never fresh; b can share only by joining the run
  // still under way.
  Single<int> single(0s);
  auto gate = Gate();
  std::optional<Result<int>> a, b, c;
  Call(single, Fn(1, gate), a);
  Call(single, Fn(2, gate), b);
  Poll();
  gate->cancel();
  Poll();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(a->Val, 1);
  EXPECT_FALSE(a->Shared);
  EXPECT_EQ(b->Val, 1);
  EXPECT_TRUE(b->Shared);
  auto gate2 = Gate();
  Call(single, Fn(3, gate2), c);  // nothing stored is reused with a wait of 0
  Poll();
  gate2->cancel();
  Poll();
  EXPECT_EQ(c->Val, 3);
}

TEST_F(SingleAsyncTest, ResetDuringRunStartsAFreshRunAndDropsTheOldResult) {
  Single<int> single(1h);
  auto gate1 = Gate(), gate2 = Gate();
  std::optional<Result<int>> a, b, c, d;
  Call(single, Fn(1, gate1), a);
  Call(single, Fn(9, gate1), b);
  Poll();
  // Detaches the first run while a and b wait on it. Its end still answers both, but finds another
  // call in its place and stores nothing.
  single.Reset();
  Call(single, Fn(2, gate2), c);
  Poll();
  gate1->cancel();
  Poll();
  EXPECT_EQ(a->Val, 1);
  EXPECT_EQ(b->Val, 1);
  Call(single, Fn(9, gate2), d);  // joins the second run: the first was not stored
  Poll();
  gate2->cancel();
  Poll();
  EXPECT_EQ(c->Val, 2);
  EXPECT_EQ(d->Val, 2);
  EXPECT_EQ(runs_, 2);
}

// A caller from another executor that shuts down before the run ends takes its channel with it:
// the run's end must not destroy a channel whose service went with that executor (the
// sanitizer build reports it).
TEST_F(SingleAsyncTest, AJoinedCallerWhoseExecutorEndsFirstLeavesTheRunSound) {
  Single<int> single(1h);
  auto gate = Gate();
  std::optional<Result<int>> a, joined;
  Call(single, Fn(1, gate), a);
  Poll();
  {
    asio::io_context other;
    asio::co_spawn(
        other, [&]() -> asio::awaitable<void> { joined = co_await single.DoAsync(Fn(2, gate)); },
        asio::detached);
    // Lets the caller join and suspend. Leaving the block destroys its context and, with it, the
    // coroutine that owns the channel, so the run's end finds an expired weak pointer and skips
    // it.
    other.poll();
  }
  gate->cancel();
  Poll();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(a->Val, 1);
  EXPECT_FALSE(joined);
}

TEST_F(SingleAsyncTest, ThrowReachesEveryWaiter) {
  Single<int> single(1h);
  auto gate = Gate();
  int caught = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ctx_,
        [&]() -> asio::awaitable<void> {
          try {
            // The negative value makes the function throw once the gate opens. The first caller
            // starts the run and the other two join it, so one throw must be caught three times.
            co_await single.DoAsync(Fn(-1, gate));
          } catch (const std::runtime_error&) {
            ++caught;
          }
        },
        asio::detached);
  }
  Poll();
  gate->cancel();
  Poll();
  EXPECT_EQ(caught, 3);
  EXPECT_EQ(runs_, 1);
}

}  // namespace
}  // namespace tarsel::common::singledo
