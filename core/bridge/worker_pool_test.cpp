#include "bridge/worker_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace tarsel::bridge {
namespace {

using namespace std::chrono_literals;

// Tasks that stay running until the test opens the gate.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  WorkerPool::Task Task() {
    return [this] {
      const int now = ++running;
      for (int most_so_far = most.load(); now > most_so_far;) {
        most.compare_exchange_weak(most_so_far, now);
      }
      opened.wait();
      --running;
      ++done;
    };
  }
  void WaitRunning(int n) {
    for (int i = 0; i < 5000 && running.load() < n; ++i)
      std::this_thread::sleep_for(1ms);
  }
  void WaitDone(int n) {
    for (int i = 0; i < 10000 && done.load() < n; ++i)
      std::this_thread::sleep_for(1ms);
  }
};

TEST(WorkerPoolTest, RunsEveryTaskOnAtMostItsThreads) {
  // Never destroyed: its threads wait on it for the rest of the process.
  auto* pool = new WorkerPool("test", 3, 1000);
  Gate gate;
  for (int i = 0; i < 200; ++i)
    ASSERT_FALSE(pool->Submit(gate.Task()));
  gate.WaitRunning(3);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(gate.running.load(), 3);
  EXPECT_EQ(pool->Threads(), 3u);
  gate.open.set_value();
  gate.WaitDone(200);
  EXPECT_EQ(gate.done.load(), 200);
  EXPECT_EQ(gate.most.load(), 3);
  // Idle threads are used again rather than started anew.
  std::promise<void> ran;
  ASSERT_FALSE(pool->Submit([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pool->Threads(), 3u);
}

TEST(WorkerPoolTest, AThreadThatCannotStartLeavesTheTaskToTheRunningOnes) {
  auto starts = std::make_shared<std::atomic<int>>(0);
  auto* pool = new WorkerPool("test", 4, 1000, [starts](std::function<void()> work) {
    if (++*starts > 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    WorkerPool::StartDetachedThread(std::move(work));
  });
  Gate gate;
  for (int i = 0; i < 3; ++i)
    ASSERT_FALSE(pool->Submit(gate.Task()));
  EXPECT_EQ(pool->Threads(), 1u);
  gate.open.set_value();
  gate.WaitDone(3);
  EXPECT_EQ(gate.done.load(), 3);
  EXPECT_EQ(gate.most.load(), 1);
}

}  // namespace
}  // namespace tarsel::bridge
