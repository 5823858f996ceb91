/*
 * Drives Deque through its public calls and reads Cap() to see when the ring is reallocated. The
 * cases cover doubling and halving, order across a wrapped ring, release of removed items, thrown
 * errors and the minimum capacity.
 */
#include "common/deque/deque.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarsel::common::deque {
namespace {

TEST(DequeTest, GrowsByDoublingAndKeepsOrder) {
  Deque<int> d;
  EXPECT_EQ(d.Len(), 0);
  EXPECT_EQ(d.Cap(), 0u);
  d.PushBack(0);
  EXPECT_EQ(d.Cap(), 8u);
  for (int i = 1; i < 9; ++i)
    d.PushBack(i);
  EXPECT_EQ(d.Cap(), 16u);
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(d.PopFront(), i);
}

// Nine items sit in 16 slots; the fifth pop leaves 4, and 4 * 4 == 16 halves the ring to 8. That
// is the minimum, so emptying it changes nothing more.
TEST(DequeTest, ShrinksAtQuarterButNotBelowMinimum) {
  Deque<int> d;
  for (int i = 0; i < 9; ++i)
    d.PushBack(i);
  ASSERT_EQ(d.Cap(), 16u);
  for (int i = 0; i < 5; ++i)
    d.PopFront();
  EXPECT_EQ(d.Len(), 4);
  EXPECT_EQ(d.Cap(), 8u);
  for (int i = 0; i < 4; ++i)
    d.PopBack();
  EXPECT_EQ(d.Cap(), 8u);
}

// Items that wrap around the end of the ring keep their order through a resize, whichever
// end they leave from.
TEST(DequeTest, WrappedItemsSurviveResize) {
  Deque<int> d;
  for (int i = 0; i < 8; ++i)
    d.PushBack(i);
  for (int i = 0; i < 5; ++i)
    d.PopFront();  // head at 5
  for (int i = 8; i < 13; ++i)
    d.PushBack(i);  // wraps, ring full at 8
  // Slots 5 to 7 hold 5 to 7 and slots 0 to 4 hold 8 to 12. Growing must copy from the head, not
  // from slot 0, or 8 would come out first.
  d.PushBack(13);   // grows while wrapped
  EXPECT_EQ(d.Cap(), 16u);
  EXPECT_EQ(d.PopBack(), 13);
  for (int i = 5; i < 13; ++i)
    EXPECT_EQ(d.PopFront(), i);
  EXPECT_EQ(d.Len(), 0);
}

TEST(DequeTest, RemovedItemsAreReleased) {
  Deque<std::shared_ptr<int>> d;
  auto item = std::make_shared<int>(1);
  d.PushBack(item);
  d.PushBack(item);
  d.PushBack(item);
  // One reference is the local and three are in the ring; PushBack moves its parameter, so no
  // extra copy remains.
  EXPECT_EQ(item.use_count(), 4);
  d.PopFront();
  d.PopBack();
  EXPECT_EQ(item.use_count(), 2);
  // With the one item left this makes 15, enough to have doubled the ring to 16.
  for (int i = 0; i < 14; ++i)
    d.PushBack(nullptr);
  ASSERT_EQ(d.Cap(), 16u);
  d.Clear();
  EXPECT_EQ(item.use_count(), 1);
  EXPECT_EQ(d.Cap(), 16u);
  EXPECT_EQ(d.Len(), 0);
}

TEST(DequeTest, ContractViolationsAndSwap) {
  Deque<std::string> d;
  try {
    d.PopFront();
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "deque: PopFront() called on empty queue");
  }
  EXPECT_THROW(d.PopBack(), std::out_of_range);
  d.PushBack("a");
  d.PushBack("b");
  d.PushBack("c");
  d.Swap(0, 2);
  try {
    // The index check throws before anything is exchanged, so the order checked below is still
    // that of Swap(0, 2).
    d.Swap(3, 0);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "deque: index out of range 3 with length 3");
  }
  EXPECT_THROW(d.Swap(0, -1), std::out_of_range);
  EXPECT_EQ(d.PopFront(), "c");
  EXPECT_EQ(d.PopFront(), "b");
  EXPECT_EQ(d.PopFront(), "a");
}

TEST(DequeTest, BaseCapIsAPowerOfTwo) {
  Deque<int> d;
  d.SetBaseCap(12);
  d.PushBack(1);
  EXPECT_EQ(d.Cap(), 16u);
  Deque<int> zero;
  zero.SetBaseCap(0);
  zero.PushBack(1);
  EXPECT_EQ(zero.Cap(), 8u);
}

}  // namespace
}  // namespace tarsel::common::deque
