/*
 * Runs small coroutines through a Picker and checks which value Wait yields and which error Error
 * keeps. Three factories supply the functions: one fails at once, one succeeds after a few yields,
 * one sleeps until cancelled and counts its return. Tests that depend on order run on a
 * single-threaded io_context through WaitOn, while the timeout and Close tests use a thread pool
 * whose work goes on while the test thread blocks.
 */
#include "common/picker/picker.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

namespace tarsel::common::picker {
namespace {

using namespace std::chrono_literals;
using Fn = Picker<std::string>::Function;

// Fails at once.
Fn Failing(const char* text) {
  return [text]() -> asio::awaitable<tarsel::Result<std::string>> { co_return Error::New(text); };
}

// Succeeds after letting the others run a little.
Fn SucceedingAfterYield(std::string value) {
  return [value]() -> asio::awaitable<tarsel::Result<std::string>> {
    for (int i = 0; i < 3; ++i) {
      // Each post puts the coroutine behind the handlers already queued, so on a one-threaded
      // context the other functions get their turn before this one succeeds.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return value;
  };
}

// Waits until it is cancelled.
Fn Waiting(int* returned) {
  return [returned]() -> asio::awaitable<tarsel::Result<std::string>> {
    asio::steady_timer t(co_await asio::this_coro::executor, 1h);
    // as_tuple delivers the cancellation as an error code instead of an exception, so the count
    // below is still reached.
    auto [ec] = co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    ++*returned;
    co_return Error::New(ec ? "cancelled" : "waited an hour");
  };
}

// The spawn only queues Wait; run() then drives everything until no work is left. That leaves the
// context stopped, so a test calls this once per context.
std::string WaitOn(asio::io_context& ctx, Picker<std::string>& p) {
  auto f = asio::co_spawn(ctx, p.Wait(), asio::use_future);
  ctx.run();
  return f.get();
}

TEST(PickerTest, NoFunctionsGivesEmptyValue) {
  asio::io_context ctx;
  auto p = Picker<std::string>::WithTimeout(ctx.get_executor(), 5s);
  EXPECT_EQ(WaitOn(ctx, p), "");
  EXPECT_FALSE(p.Error());
}

TEST(PickerTest, FirstSuccessWinsAfterAllReturnAndFirstErrorIsKept) {
  asio::io_context ctx;
  // With an hour's timeout, only the success can end the waiting function early.
  auto p = Picker<std::string>::WithTimeout(ctx.get_executor(), 1h);
  int returned = 0;
  p.Go(Failing("first failure"));
  p.Go(SucceedingAfterYield("answer"));
  p.Go(Waiting(&returned));
  EXPECT_EQ(WaitOn(ctx, p), "answer");
  EXPECT_EQ(returned, 1);  // cancelled by the success, and waited for
  // The waiting function fails too, with "cancelled", but later, so it must not replace the first
  // error.
  EXPECT_EQ(p.Error().text(), "first failure");
}

TEST(PickerTest, AllFailingGivesEmptyValueAndTheFirstError) {
  asio::io_context ctx;
  auto p = Picker<std::string>::WithTimeout(ctx.get_executor(), 1h);
  p.Go(Failing("a"));
  p.Go(Failing("b"));
  EXPECT_EQ(WaitOn(ctx, p), "");
  EXPECT_EQ(p.Error().text(), "a");
}

TEST(PickerTest, EmptySuccessStillWins) {
  asio::io_context ctx;
  auto p = Picker<std::string>::WithTimeout(ctx.get_executor(), 1h);
  int returned = 0;
  p.Go(SucceedingAfterYield(""));
  p.Go(Waiting(&returned));
  EXPECT_EQ(WaitOn(ctx, p), "");
  EXPECT_EQ(returned, 1);
  // The sole error comes from the cancelled waiter, which shows that the empty string counted as a
  // win and not as a missing value.
  EXPECT_EQ(p.Error().text(), "cancelled");
}

TEST(PickerTest, TimeoutCancelsAndCloseIsIdempotent) {
  asio::thread_pool pool(2);
  auto p = Picker<std::string>::WithTimeout(pool.get_executor(), 10ms);
  int returned = 0;
  p.Go(Waiting(&returned));
  EXPECT_EQ(asio::co_spawn(pool, p.Wait(), asio::use_future).get(), "");
  EXPECT_EQ(p.Error().text(), "cancelled");
  p.Close();
  p.Close();
  // The counter is a plain int written on a pool thread, so it is read only after the join.
  pool.join();
  EXPECT_EQ(returned, 1);
}

TEST(PickerTest, CloseCancelsRunningFunctions) {
  asio::thread_pool pool(2);
  auto p = Picker<std::string>::WithTimeout(pool.get_executor(), 1h);
  int returned = 0;
  p.Go(Waiting(&returned));
  // Close comes before Wait, so neither a winner nor the timeout can be what cancels the function.
  p.Close();
  EXPECT_EQ(asio::co_spawn(pool, p.Wait(), asio::use_future).get(), "");
  pool.join();
  EXPECT_EQ(returned, 1);
}

}  // namespace
}  // namespace tarsel::common::picker
