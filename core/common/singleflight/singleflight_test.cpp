#include "common/singleflight/singleflight.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tarsel::common::singleflight {
namespace {

// One thread: callers and runs interleave only where they wait, so each step of a test is a
// poll of the context.
class SingleflightTest : public ::testing::Test {
 protected:
  void Poll() {
    ctx_.restart();
    ctx_.poll();
  }

  // A gate that a function waits on until the test opens it.
  std::shared_ptr<asio::steady_timer> Gate() {
    auto t = std::make_shared<asio::steady_timer>(ctx_);
    t->expires_at(asio::steady_timer::time_point::max());
    return t;
  }

  // A function that counts its runs and returns `value` once `gate` opens.
  Group<int>::Function Fn(int value, std::shared_ptr<asio::steady_timer> gate = nullptr) {
    return [this, value, gate]() -> asio::awaitable<tarsel::Result<int>> {
      ++runs_;
      if (gate) co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
      co_return value;
    };
  }

  void Call(Group<int>& g, const std::string& key, Group<int>::Function fn,
            std::optional<Result<int>>& out) {
    asio::co_spawn(
        ctx_, [&g, key, fn, &out]() -> asio::awaitable<void> { out = co_await g.Do(key, fn); },
        asio::detached);
  }

  asio::io_context ctx_;
  int runs_ = 0;
};

TEST_F(SingleflightTest, ConcurrentCallersShareOneRun) {
  Group<int> g;
  auto gate = Gate();
  std::vector<std::optional<Result<int>>> out(5);
  for (auto& o : out)
    Call(g, "k", Fn(42, gate), o);
  Poll();
  gate->cancel();
  Poll();
  EXPECT_EQ(runs_, 1);
  for (auto& o : out) {
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->Val, 42);
    EXPECT_TRUE(o->Shared);
  }
}

TEST_F(SingleflightTest, LoneCallerIsNotSharedAndNothingIsKept) {
  Group<int> g;
  std::optional<Result<int>> a, b;
  Call(g, "k", Fn(1), a);
  Poll();
  Call(g, "k", Fn(2), b);
  Poll();
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(a->Val, 1);
  EXPECT_FALSE(a->Shared);
  EXPECT_EQ(b->Val, 2);
}

TEST_F(SingleflightTest, ErrorsAndThrowsReachEveryWaiter) {
  Group<int> g;
  const Error failure = Error::New("load failed");
  auto gate = Gate();
  auto failing = [&]() -> asio::awaitable<tarsel::Result<int>> {
    co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
    co_return failure;
  };
  std::optional<Result<int>> a, b;
  Call(g, "k", failing, a);
  Call(g, "k", failing, b);
  Poll();
  gate->cancel();
  Poll();
  EXPECT_TRUE(Is(a->Err, failure));
  EXPECT_TRUE(Is(b->Err, failure));

  auto gate2 = Gate();
  auto throwing = [&]() -> asio::awaitable<tarsel::Result<int>> {
    co_await gate2->async_wait(asio::as_tuple(asio::use_awaitable));
    throw std::runtime_error("boom");
  };
  int caught = 0;
  for (int i = 0; i < 3; ++i) {
    asio::co_spawn(
        ctx_,
        [&]() -> asio::awaitable<void> {
          try {
            co_await g.Do("t", throwing);
          } catch (const std::runtime_error& e) {
            if (std::string(e.what()) == "boom") ++caught;
          }
        },
        asio::detached);
  }
  Poll();
  gate2->cancel();
  Poll();
  EXPECT_EQ(caught, 3);
}

TEST_F(SingleflightTest, StoredResultsUntilForgetOrReset) {
  Group<int> g(/*store_result=*/true);
  std::optional<Result<int>> a, b, c, d;
  Call(g, "k", Fn(1), a);
  Poll();
  Call(g, "k", Fn(2), b);
  Poll();
  EXPECT_EQ(runs_, 1);
  EXPECT_FALSE(a->Shared);
  EXPECT_EQ(b->Val, 1);
  EXPECT_TRUE(b->Shared);
  g.Forget("k");
  Call(g, "k", Fn(3), c);
  Poll();
  EXPECT_EQ(c->Val, 3);
  g.Reset();
  Call(g, "k", Fn(4), d);
  Poll();
  EXPECT_EQ(d->Val, 4);
  EXPECT_EQ(runs_, 3);
}

TEST_F(SingleflightTest, ForgetDuringRunLetsANewRunStartAndKeepsIt) {
  Group<int> g;
  auto gate1 = Gate(), gate2 = Gate();
  std::optional<Result<int>> a, b, c;
  Call(g, "k", Fn(1, gate1), a);
  Poll();
  g.Forget("k");
  Call(g, "k", Fn(2, gate2), b);
  Poll();
  gate1->cancel();
  Poll();
  EXPECT_EQ(a->Val, 1);
  Call(g, "k", Fn(3), c);  // joins the second run, which the first did not remove
  Poll();
  gate2->cancel();
  Poll();
  EXPECT_EQ(b->Val, 2);
  EXPECT_EQ(c->Val, 2);
  EXPECT_TRUE(c->Shared);
  EXPECT_EQ(runs_, 2);
}

TEST_F(SingleflightTest, ChannelJoinsAndCancelledWaiterDoesNotStopTheRun) {
  Group<int> g;
  auto gate = Gate();
  std::optional<Result<int>> cancelled, waiting;
  asio::cancellation_signal signal;
  asio::co_spawn(
      ctx_, [&]() -> asio::awaitable<void> { cancelled = co_await g.Do("k", Fn(7, gate)); },
      asio::bind_cancellation_slot(signal.slot(), asio::detached));
  Poll();
  auto channel = g.DoChan(ctx_.get_executor(), "k", Fn(8));
  Call(g, "k", Fn(9), waiting);
  Poll();
  signal.emit(asio::cancellation_type::terminal);
  Poll();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_TRUE(cancelled->Err);
  EXPECT_FALSE(waiting.has_value());

  gate->cancel();
  Poll();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(waiting->Val, 7);
  bool received = channel->try_receive([](boost::system::error_code ec, Result<int> r) {
    EXPECT_FALSE(ec);
    EXPECT_EQ(r.Val, 7);
    EXPECT_TRUE(r.Shared);
  });
  EXPECT_TRUE(received);
}

// A group may outlive the context a run started on (the engine's resolvers are process-wide; a
// test's context is not). A run abandoned with its context leaves no entry: the next caller
// starts a run of its own instead of joining the dead one, and no queue of the dead context is
// kept past it.
TEST_F(SingleflightTest, RunAbandonedWithItsContextLeavesNoEntry) {
  Group<int> g;
  {
    asio::io_context gone;
    auto gate = std::make_shared<asio::steady_timer>(gone, asio::steady_timer::time_point::max());
    g.DoChan(gone.get_executor(), "k", Fn(1, gate));  // nobody waits: a background refresh
    gone.poll();
    EXPECT_EQ(runs_, 1);
  }
  std::optional<Result<int>> later;
  Call(g, "k", Fn(2), later);
  Poll();
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->Val, 2);
  EXPECT_FALSE(later->Shared);
  EXPECT_EQ(runs_, 2);
}

}  // namespace
}  // namespace tarsel::common::singleflight
