/*
 * Checks the queue's empty results, its order and its locking under parallel use.
 */
#include "common/queue/queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarsel::common::queue {
namespace {

TEST(QueueTest, EmptyQueueGivesEmptyValues) {
  Queue<std::string> q(10);
  EXPECT_EQ(q.Pop(), "");
  EXPECT_EQ(q.Last(), "");
  // With no arguments Put compiles to an empty body, so the length stays 0.
  q.Put();
  EXPECT_EQ(q.Len(), 0);
  EXPECT_TRUE(q.Copy().empty());
}

// The delay history pattern: append, and drop the oldest beyond ten.
TEST(QueueTest, KeepsNewestTenInOrder) {
  Queue<int> q(10);
  // Eleven items exceed the hint of ten, which only reserves room and is no limit.
  for (int i = 0; i < 11; ++i)
    q.Put(i);
  EXPECT_EQ(q.Pop(), 0);
  std::vector<int> want;
  for (int i = 1; i < 11; ++i)
    want.push_back(i);
  const std::vector<int> copy = q.Copy();
  EXPECT_EQ(copy, want);
  q.Put(11, 12);
  EXPECT_EQ(q.Last(), 12);
  EXPECT_EQ(q.Len(), 12);
  EXPECT_EQ(copy.size(), 10u);  // the copy is independent
}

TEST(QueueTest, ConcurrentWritersAndReaders) {
  // Four writers add 1000 items each while four readers copy the list; a lost append would leave
  // fewer than 4000.
  Queue<int> q;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        q.Put(i);
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        (void)q.Copy();
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(q.Len(), 4000);
}

}  // namespace
}  // namespace tarsel::common::queue
