#include "common/batch/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>

namespace tarsel::common::batch {
namespace {

using namespace std::chrono_literals;

template <class T>
std::optional<typename Batch<T>::Error> WaitOn(asio::thread_pool& pool, Batch<T>& b) {
  return asio::co_spawn(pool, b.Wait(), asio::use_future).get();
}

TEST(BatchTest, LimitOfTwoNeverRunsThreeAtOnce) {
  asio::thread_pool pool(4);
  Batch<bool> b(pool.get_executor(), {WithConcurrencyNum(2)});
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 6; ++i) {
    b.Go("test-" + std::to_string(i), [&]() -> asio::awaitable<tarsel::Result<bool>> {
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      asio::steady_timer t(co_await asio::this_coro::executor, 2ms);
      co_await t.async_wait(asio::use_awaitable);
      --running;
      co_return false;
    });
  }
  EXPECT_FALSE(WaitOn(pool, b).has_value());
  EXPECT_LE(most.load(), 2);
  EXPECT_EQ(b.Results().size(), 6u);
  pool.join();
}

TEST(BatchTest, FirstFailureIsKeptAndCancelsTheOthers) {
  asio::thread_pool pool(2);
  Batch<int> b(pool.get_executor(), {});
  const Error refused = Error::New("refused");
  b.Go("slow", []() -> asio::awaitable<tarsel::Result<int>> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return Error::New("stopped");
    co_return 1;
  });
  b.Go("bad", [&]() -> asio::awaitable<tarsel::Result<int>> { co_return refused; });
  auto err = WaitOn(pool, b);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Key, "bad");
  EXPECT_TRUE(Is(err->Err, refused));
  EXPECT_EQ(b.Results().at("slow").Err.text(), "stopped");
  pool.join();
}

// With a limit of 1 the tasks run in the order they were started. A task that starts after
// the first failure meets the batch's cancellation at its first wait.
TEST(BatchTest, OrderOfFailuresAndSameKeyReplaces) {
  asio::io_context ctx;  // one thread: tasks reach the token queue in the order of Go
  Batch<int> b(ctx.get_executor(), {WithConcurrencyNum(1)});
  auto value = [](int v) { return [v]() -> asio::awaitable<tarsel::Result<int>> { co_return v; }; };
  auto failing = [](const char* text) {
    return [text]() -> asio::awaitable<tarsel::Result<int>> { co_return Error::New(text); };
  };
  b.Go("k", value(1));
  b.Go("k", value(2));
  b.Go("first", failing("one"));
  b.Go("second", failing("two"));  // already cancelled when its turn comes
  auto waited = asio::co_spawn(ctx, b.Wait(), asio::use_future);
  ctx.run();
  auto err = waited.get();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->Key, "first");
  const auto results = b.Results();
  EXPECT_EQ(results.at("k").Value, 2);
  EXPECT_TRUE(results.at("second").Err);
}

TEST(BatchTest, LimitBelowOneIsRefused) {
  EXPECT_THROW(WithConcurrencyNum(0), std::invalid_argument);
}

}  // namespace
}  // namespace tarsel::common::batch
