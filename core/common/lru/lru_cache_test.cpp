#include "common/lru/lru_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utils/fake_clock_for_test.h"

namespace tarsel::common::lru {
namespace {

using namespace std::chrono_literals;

using FakeClock = utils::testing::FakeClock<std::chrono::system_clock>;

template <class V = int>
using Cache = LruCache<std::string, V, std::hash<std::string>, FakeClock>;

class LruCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeClock::Set(1000s); }
  std::vector<std::string> evicted_;
  template <class C>
  void Record(C& c) {
    c.SetEvictCallback([this](const std::string& k, const auto&) { evicted_.push_back(k); });
  }
};

TEST_F(LruCacheTest, WithoutOptionsNothingLeavesAndExpiryIsOnlyStored) {
  Cache<> c;
  for (int i = 0; i < 500; ++i)
    c.Set(std::to_string(i), i);
  FakeClock::Set(1000000s);
  EXPECT_EQ(c.Len(), 500u);
  c.SetWithExpire("x", 7, FakeClock::time_point(5s));
  auto got = c.GetWithExpire("x");
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.value, 7);
  EXPECT_EQ(got.expires.time_since_epoch(), 5s);
}

// Eviction order by size: each case is a sequence of stores ("+k") and reads ("?k").
TEST_F(LruCacheTest, SizeEvictsLeastRecentlyUsed) {
  struct Case {
    int size;
    std::vector<std::string> ops;
    std::vector<std::string> evicted;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {1, {"+a", "+b"}, {"a"}, {"b"}},
      {2, {"+a", "+b", "?a", "+c"}, {"b"}, {"a", "c"}},
      {2, {"+a", "+b", "+a", "+c"}, {"b"}, {"a", "c"}},  // re-store makes a recent
      {2, {"+a", "+b", "+b"}, {}, {"a", "b"}},           // present key evicts nothing
  };
  for (const Case& tc : cases) {
    evicted_.clear();
    Cache<> c({WithSize(tc.size)});
    Record(c);
    for (const std::string& op : tc.ops) {
      if (op[0] == '+') c.Set(op.substr(1), 1);
      if (op[0] == '?') (void)c.Get(op.substr(1));
    }
    EXPECT_EQ(evicted_, tc.evicted);
    for (const std::string& k : tc.present)
      EXPECT_TRUE(c.Exist(k)) << k;
    EXPECT_EQ(c.Len(), tc.present.size());
  }
}

TEST_F(LruCacheTest, AgeExpiresOnWholeSeconds) {
  Cache<> c({WithAge(10)});
  Record(c);
  FakeClock::Set(100900ms);
  c.Set("a", 1);
  FakeClock::Set(109900ms);
  EXPECT_EQ(c.Get("a"), std::pair(1, true));
  FakeClock::Set(110000ms);
  EXPECT_TRUE(c.Exist("a"));  // not yet found by a read
  EXPECT_EQ(c.Get("a"), std::pair(0, false));
  EXPECT_FALSE(c.Exist("a"));
  EXPECT_EQ(evicted_, std::vector<std::string>{"a"});
}

TEST_F(LruCacheTest, StoreSweepsExpiredFromTheOldEndOnly) {
  Cache<> c({WithAge(10)});
  Record(c);
  c.Set("old", 1);
  FakeClock::Set(1005s);
  c.Set("mid", 2);
  (void)c.Get("old");  // old becomes most recent, so mid is at the front
  FakeClock::Set(1012s);
  c.Set("new", 3);  // mid (expires 1015) stops the sweep before old (expired at 1010)
  EXPECT_TRUE(evicted_.empty());
  EXPECT_TRUE(c.Exist("old"));
  FakeClock::Set(1016s);
  c.Set("newer", 4);
  EXPECT_EQ(evicted_, (std::vector<std::string>{"mid", "old"}));
}

TEST_F(LruCacheTest, UpdateAgeOnGetRefreshesExpiry) {
  Cache<> c({WithAge(10), WithUpdateAgeOnGet()});
  c.Set("a", 1);
  FakeClock::Set(1008s);
  auto got = c.GetWithExpire("a");
  EXPECT_EQ(got.expires.time_since_epoch(), 1018s);
  FakeClock::Set(1015s);
  EXPECT_TRUE(c.Get("a").second);
}

TEST_F(LruCacheTest, StaleReturnsKeepExpiredButStillEvictBySize) {
  Cache<> c({WithSize(2), WithAge(10), WithStale(true)});
  c.Set("a", 1);
  FakeClock::Set(2000s);
  auto got = c.GetWithExpire("a");
  EXPECT_TRUE(got.found);
  EXPECT_EQ(got.expires.time_since_epoch(), 1010s);
  c.Set("b", 2);
  c.Set("c", 3);
  EXPECT_TRUE(c.Exist("a") != c.Exist("b"));  // one of them went for size
  EXPECT_EQ(c.Len(), 2u);
}

TEST_F(LruCacheTest, ComputeAndGetOrStore) {
  Cache<> c({WithAge(10)});
  Record(c);
  auto add = [](const int& v, bool present) { return std::pair(present ? v + 1 : 1, false); };
  EXPECT_EQ(c.Compute("k", add), std::pair(1, true));
  EXPECT_EQ(c.Compute("k", add), std::pair(2, true));
  FakeClock::Set(1010s);  // expired: removed first, the function sees it absent
  EXPECT_EQ(c.Compute("k", add), std::pair(1, true));
  EXPECT_EQ(evicted_, std::vector<std::string>{"k"});
  auto remove = [](const int&, bool) { return std::pair(0, true); };
  EXPECT_EQ(c.Compute("absent", remove), std::pair(0, false));
  EXPECT_FALSE(c.Exist("absent"));
  EXPECT_EQ(c.Compute("k", remove), std::pair(0, false));
  EXPECT_FALSE(c.Exist("k"));

  int calls = 0;
  auto make = [&] { return ++calls * 10; };
  EXPECT_EQ(c.GetOrStore("g", make), std::pair(10, false));
  EXPECT_EQ(c.GetOrStore("g", make), std::pair(10, true));
  EXPECT_EQ(calls, 1);
}

TEST_F(LruCacheTest, ClearRunsNoCallbackAndCloneToTakesEverything) {
  Cache<> src({WithSize(10), WithAge(10)});
  Record(src);
  for (const char* k : {"a", "b", "c"})
    src.Set(k, 1);
  (void)src.Get("a");     // order now b, c, a
  FakeClock::Set(1020s);  // all expired, yet cloned as they are

  Cache<> dst({WithSize(2)});
  dst.Set("old", 9);
  src.CloneTo(dst);
  EXPECT_EQ(dst.Len(), 3u);
  EXPECT_FALSE(dst.Exist("old"));
  dst.Set("d", 4);  // over its size: one store removes one entry, the least recent (b)
  EXPECT_EQ(dst.Len(), 3u);
  EXPECT_FALSE(dst.Exist("b"));
  EXPECT_TRUE(dst.Exist("c"));

  src.Clear();
  EXPECT_EQ(src.Len(), 0u);
  EXPECT_TRUE(evicted_.empty());
  src.Set("x", 1);  // settings kept: size 10, age 10
  EXPECT_TRUE(src.Get("x").second);
}

}  // namespace
}  // namespace tarsel::common::lru
