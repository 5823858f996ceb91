#include "common/arc/arc.h"

#include <gtest/gtest.h>

#include <string>

namespace tarsel::common::arc {
namespace {

using Cache = ARC<std::string, int>;
using Shape = Cache::Shape;

void ExpectShape(Cache& c, Shape want) {
  const Shape got = c.GetShape();
  EXPECT_EQ(got.p, want.p);
  EXPECT_EQ(got.t1, want.t1);
  EXPECT_EQ(got.t2, want.t2);
  EXPECT_EQ(got.b1, want.b1);
  EXPECT_EQ(got.b2, want.b2);
}

TEST(ArcTest, NewKeysBeyondCapacityLeaveFromT1Entirely) {
  Cache c({WithSize(2)});
  c.Set("A", 1);
  c.Set("B", 2);
  c.Set("C", 3);
  ExpectShape(c, {0, 2, 0, 0, 0});
  EXPECT_EQ(c.Get("A"), std::pair(0, false));
  ExpectShape(c, {0, 2, 0, 0, 0});  // A left without a ghost: the read changed nothing
  EXPECT_EQ(c.Get("B"), std::pair(2, true));
}

TEST(ArcTest, GhostHitsAdaptTargetAndRevive) {
  Cache c({WithSize(2)});
  c.Set("A", 1);
  EXPECT_TRUE(c.Get("A").second);  // A moves to t2
  c.Set("B", 2);
  c.Set("C", 3);  // B is demoted to a ghost on b1
  ExpectShape(c, {0, 1, 1, 1, 0});
  EXPECT_EQ(c.Len(), 2);

  EXPECT_EQ(c.Get("B"), std::pair(0, false));  // ghost: absent, but p rises and A is demoted
  ExpectShape(c, {1, 1, 1, 0, 1});
  EXPECT_EQ(c.Len(), 1);

  c.Set("B", 20);  // revived in place on t2
  EXPECT_EQ(c.Len(), 2);
  EXPECT_EQ(c.Get("B"), std::pair(20, true));
}

// Ghost hit steps: the ratio of the other ghost list to this one, at least 1, p in [0, c].
TEST(ArcTest, GhostHitStepIsRatioOfGhostLists) {
  Cache c({WithSize(8)});
  for (int i = 0; i < 8; ++i) {  // t2 full of y*
    c.Set("y" + std::to_string(i), i);
    (void)c.Get("y" + std::to_string(i));
  }
  for (int i = 0; i < 5; ++i) {  // with t1 empty each new key demotes the oldest of t2
    c.Set("z" + std::to_string(i), i);
    (void)c.Get("z" + std::to_string(i));
  }
  for (int i = 0; i < 3; ++i)
    c.Set("x" + std::to_string(i), i);
  ExpectShape(c, {0, 1, 7, 2, 6});
  EXPECT_FALSE(c.Get("x0").second);  // b1 hit: step 6 / 2
  EXPECT_EQ(c.GetShape().p, 3);

  Cache d({WithSize(2)});
  d.Set("A", 1);
  (void)d.Get("A");
  d.Set("B", 2);
  d.Set("C", 3);
  (void)d.Get("B");  // p = 1, A is a ghost on b2
  ExpectShape(d, {1, 1, 1, 0, 1});
  (void)d.Get("A");  // b2 hit with b2 >= b1: step 1 down
  EXPECT_EQ(d.GetShape().p, 0);
}

TEST(ArcTest, ExpiryIsReturnedNeverEnforcedAndClearResets) {
  Cache c({WithSize(4)});
  const auto past = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  c.SetWithExpire("A", 1, past + std::chrono::milliseconds(900));
  auto got = c.GetWithExpire("A");
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.expires.time_since_epoch(), std::chrono::seconds(100));

  c.Set("B", 2);
  c.Clear();
  ExpectShape(c, {0, 0, 0, 0, 0});
  EXPECT_EQ(c.Len(), 0);
  for (int i = 0; i < 10; ++i)
    c.Set(std::to_string(i), i);
  EXPECT_EQ(c.Len(), 4);  // the capacity survived the clear
}

// Len always equals the number of live entries, and the list bounds hold, under a mixed load.
TEST(ArcTest, InvariantsHoldUnderMixedOperations) {
  Cache c({WithSize(16)});
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245 + 12345;
    const std::string k = std::to_string((x >> 8) % 64);
    if ((x >> 20) % 3 == 0) {
      c.Set(k, i);
    } else {
      (void)c.Get(k);
    }
    const Shape s = c.GetShape();
    ASSERT_LE(s.t1 + s.t2, 16);
    ASSERT_LE(s.t1 + s.b1, 16);
    ASSERT_LE(s.t1 + s.t2 + s.b1 + s.b2, 32);
    ASSERT_GE(s.p, 0);
    ASSERT_LE(s.p, 16);
    ASSERT_LE(c.Len(), s.t1 + s.t2);
  }
}

TEST(ArcTest, CapacityBelowOneIsRefused) {
  EXPECT_THROW((Cache({WithSize(0)})), std::invalid_argument);
  EXPECT_THROW((Cache({WithSize(-5)})), std::invalid_argument);
  EXPECT_THROW((Cache({})), std::invalid_argument);
}

}  // namespace
}  // namespace tarsel::common::arc
