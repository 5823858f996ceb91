#include "common/once/once.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarsel::common::once {
namespace {

TEST(OnceTest, DoneAndReset) {
  Once guard;
  int runs = 0;
  EXPECT_FALSE(Done(guard));
  guard.Do([&] { ++runs; });
  guard.Do([&] { ++runs; });
  EXPECT_TRUE(Done(guard));
  Reset(guard);
  EXPECT_FALSE(Done(guard));
  guard.Do([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST(OnceTest, OnceValueRunsOnceAcrossThreads) {
  std::atomic<int> calls{0};
  auto g = OnceValue<int>([&] {
    ++calls;
    return 42;
  });
  std::vector<std::thread> threads;
  std::atomic<int> sum{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { sum += g(); });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sum, 8 * 42);
}

TEST(OnceTest, FaultIsRaisedAgainAndNeverRetried) {
  int calls = 0;
  auto g = OnceValue<int>([&]() -> int {
    ++calls;
    throw std::runtime_error("load failed");
  });
  for (int i = 0; i < 3; ++i) {
    try {
      g();
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "load failed");
    }
  }
  EXPECT_EQ(calls, 1);

  auto h = OnceFunc([] { throw std::logic_error("bad"); });
  EXPECT_THROW(h(), std::logic_error);
  EXPECT_THROW(h(), std::logic_error);
}

}  // namespace
}  // namespace tarsel::common::once
