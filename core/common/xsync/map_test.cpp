/*
 * Checks the concurrent map first from one thread, then from sixteen. The single-threaded tests
 * fix the results of each operation and use Stats to see the table grow, shrink and return to 32
 * root buckets. The release test watches stored values through weak pointers while it drives
 * CollectRetired by hand. The stress test combines ranges, stores and deletes, and its threads
 * report through atomics that the main thread checks after joining them.
 */
#include "common/xsync/map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tarsel::common::xsync {
namespace {

TEST(MapTest, ZeroStateIsEmptyAndReady) {
  Map<std::string, int> m;
  EXPECT_EQ(m.Load("a"), std::pair(0, false));
  EXPECT_EQ(m.Size(), 0);
  int calls = 0;
  // The function never asks to stop, so a count of zero means that it was not called at all.
  m.Range([&](const std::string&, int) { return ++calls > 0; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(m.Stats().root_buckets, 32u);
}

TEST(MapTest, StoreLoadReplaceAndDelete) {
  Map<std::string, std::string> m;
  m.Store("id-1", "one");
  m.Store("id-2", "two");
  m.Store("id-1", "uno");
  EXPECT_EQ(m.Size(), 2);
  EXPECT_EQ(m.Load("id-1"), std::pair(std::string("uno"), true));

  // The second member tells whether the key was already there: true returns the old value and
  // leaves it in place, false means that the given value was stored.
  EXPECT_EQ(m.LoadOrStore("id-2", "zwei"), std::pair(std::string("two"), true));
  EXPECT_EQ(m.LoadOrStore("id-3", "three"), std::pair(std::string("three"), false));
  EXPECT_EQ(m.Load("id-3").first, "three");

  int made = 0;
  // Counts its calls to show that the map runs the function only for an absent key: id-3 exists,
  // the first id-4 call makes the value, and the second finds it, so made ends at 1.
  auto make = [&] {
    ++made;
    return std::string("made");
  };
  EXPECT_EQ(m.LoadOrStoreFn("id-3", make), std::pair(std::string("three"), true));
  EXPECT_EQ(m.LoadOrStoreFn("id-4", make), std::pair(std::string("made"), false));
  EXPECT_EQ(m.LoadOrStoreFn("id-4", make), std::pair(std::string("made"), true));
  EXPECT_EQ(made, 1);

  EXPECT_EQ(m.LoadAndDelete("id-1"), std::pair(std::string("uno"), true));
  EXPECT_EQ(m.LoadAndDelete("id-1"), std::pair(std::string(), false));
  m.Delete("id-2");
  m.Delete("absent");
  EXPECT_FALSE(m.Load("id-2").second);
  // Four ids were stored and id-1 and id-2 are gone. The second LoadAndDelete and the Delete of an
  // absent key must not lower the count.
  EXPECT_EQ(m.Size(), 2);
}

TEST(MapTest, IntegerKeysOfEveryWidth) {
  Map<uint16_t, int> ports;
  Map<int32_t, int> ids;
  for (int i = 0; i < 1000; ++i) {
    // The largest key is 999 * 61 = 60939, which fits in 16 bits, so no two values of i share a
    // key.
    ports.Store(static_cast<uint16_t>(i * 61), i);
    ids.Store(-i, i);
  }
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(ports.Load(static_cast<uint16_t>(i * 61)), std::pair(i, true));
    EXPECT_EQ(ids.Load(-i), std::pair(i, true));
  }
}

// 120 entries fit a 32-bucket table (with overflow buckets); growth needs more.
TEST(MapTest, GrowsAboveLoadFactorAndShrinksWhenEmptied) {
  Map<int, int> m;
  for (int i = 0; i < 120; ++i)
    m.Store(i, i);
  auto s = m.Stats();
  EXPECT_EQ(s.root_buckets, 32u);
  // The total includes overflow buckets, so it can pass 32 while the root count stays there.
  EXPECT_GT(s.total_buckets, 32u);
  EXPECT_EQ(s.total_growths, 0);

  for (int i = 120; i < 2000; ++i)
    m.Store(i, i);
  s = m.Stats();
  EXPECT_GE(s.root_buckets, 256u);
  EXPECT_GT(s.total_growths, 0);
  EXPECT_EQ(s.size, 2000);
  for (int i = 0; i < 2000; ++i)
    ASSERT_EQ(m.Load(i), std::pair(i, true));

  for (int i = 0; i < 2000; ++i)
    m.Delete(i);
  s = m.Stats();
  EXPECT_EQ(s.size, 0);
  EXPECT_GT(s.total_shrinks, 0);
  EXPECT_LT(s.root_buckets, 256u);
}

TEST(MapTest, RangeStopsDeletesAndSeesEachKeyOnce) {
  Map<int, int> m;
  for (int i = 0; i < 500; ++i)
    m.Store(i, i * 2);

  int calls = 0;
  // The first call raises calls to 1, and 1 < 1 is false, so the range has to stop after one
  // entry.
  m.Range([&](int, int) { return ++calls < 1; });
  EXPECT_EQ(calls, 1);

  std::map<int, int> seen;
  // Counting visits per key exposes both faults a deletion during the walk could cause: a skipped
  // key makes seen smaller than 500, and a repeated one gives a count above 1.
  m.Range([&](int k, int v) {
    EXPECT_EQ(v, k * 2);
    ++seen[k];
    m.Delete(k);  // the function may change the map, its own key included
    return true;
  });
  EXPECT_EQ(seen.size(), 500u);
  for (auto& [k, n] : seen)
    EXPECT_EQ(n, 1) << k;
  EXPECT_EQ(m.Size(), 0);
}

TEST(MapTest, ClearEmptiesAndMapStaysUsable) {
  Map<std::string, int> m;
  for (int i = 0; i < 300; ++i)
    m.Store(std::to_string(i), i);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_FALSE(m.Load("7").second);
  EXPECT_EQ(m.Stats().root_buckets, 32u);
  m.Store("7", 7);
  EXPECT_EQ(m.Load("7"), std::pair(7, true));
}

// Deleted values are released by the collector once no reader can still see them.
TEST(MapTest, DeletedAndReplacedValuesAreReleased) {
  Map<int, std::shared_ptr<int>> m;
  auto first = std::make_shared<int>(1);
  auto second = std::make_shared<int>(2);
  // The moves below empty first and second, so the map holds the only strong references and
  // expired() shows exactly when it lets go of them.
  std::weak_ptr<int> w1 = first, w2 = second;
  m.Store(1, std::move(first));
  m.Store(1, std::move(second));
  m.Delete(1);
  for (int i = 0; i < 3; ++i)
    CollectRetired();
  EXPECT_TRUE(w1.expired());
  EXPECT_TRUE(w2.expired());
}

// 16 threads store, load, delete and range while the table grows and shrinks. Keys below
// kStable are present throughout: every range must visit each of them exactly once, and
// every load must find them with their value.
TEST(MapTest, StressSixteenThreadsDuringResizes) {
  constexpr uint64_t kStable = 64;
  constexpr uint64_t kChurn = 3000;
  constexpr int kThreads = 16;
  Map<uint64_t, std::string> m;
  // The value follows from the key, so any thread can tell a wrong or torn value without shared
  // bookkeeping: key 64 gives "value-of-key-number-64".
  auto value_of = [](uint64_t k) { return "value-of-key-number-" + std::to_string(k); };
  for (uint64_t k = 0; k < kStable; ++k)
    m.Store(k, value_of(k));

  std::atomic<bool> failed{false};
  std::atomic<int> ranges{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0, 4, 8 and 12 range; the other twelve write.
      if (t % 4 == 0) {  // rangers
        for (int round = 0; round < 6; ++round) {
          std::vector<int> visits(kStable, 0);
          m.Range([&](uint64_t k, const std::string& v) {
            if (k < kStable) {
              ++visits[k];
              if (v != value_of(k)) failed = true;
            }
            return true;
          });
          for (int n : visits) {
            if (n != 1) failed = true;
          }
          ++ranges;
        }
        return;
      }
      // writers fill a private slice of the churn keys then empty it, twice, reading the
      // stable keys in between; many slices together force grows and shrinks
      const uint64_t base = kStable + static_cast<uint64_t>(t) * kChurn;
      for (int cycle = 0; cycle < 2; ++cycle) {
        for (uint64_t k = base; k < base + kChurn; ++k) {
          if (k % 3 == 0) {
            m.LoadOrStore(k, value_of(k));
          } else {
            m.Store(k, value_of(k));
          }
          // The remainder is below 64, so this is one of the stable keys, which no thread deletes.
          const uint64_t s = k % kStable;
          auto [v, ok] = m.Load(s);
          if (!ok || v != value_of(s)) failed = true;
        }
        for (uint64_t k = base; k < base + kChurn; ++k) {
          auto [v, ok] = m.LoadAndDelete(k);
          if (!ok || v != value_of(k)) failed = true;
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_FALSE(failed);
  // Four rangers with six rounds each make 24, which proves that no ranger ended early.
  EXPECT_EQ(ranges, 4 * 6);
  const auto s = m.Stats();
  // Each writer emptied its slice, so only the stable keys remain.
  EXPECT_EQ(s.size, static_cast<int64_t>(kStable));
  EXPECT_GT(s.total_growths, 0);
  EXPECT_GT(s.total_shrinks, 0);
}

}  // namespace
}  // namespace tarsel::common::xsync
