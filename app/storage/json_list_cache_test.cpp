/*
 * Checks the per-user list cache with a small record type and explicit reader and writer
 * functions, over a real blob store in a temporary directory. Pending timers on the manual clock
 * show whether a save led to a write.
 */
#include "app/storage/json_list_cache.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/runtime/manual_clock.h"

namespace nerovik::storage {
namespace {

struct Order {
  std::string id;
  int amount = 0;
  bool operator==(const Order&) const = default;
};

// The reader uses at(), which throws on a missing member; load turns that into no list.
JsonListCache<Order> ordersCache(BlobStore& store) {
  return JsonListCache<Order>(
      "orders",
      [](const Order& o) {
        return records::Json{{"id", o.id}, {"amount", o.amount}};
      },
      [](const records::Json& j) {
        return Order{j.at("id"), j.at("amount")};
      },
      store);
}

TEST(JsonListCacheTest, ListsPerUserSurviveARunAndAnUnchangedListIsNotWritten) {
  runtime::ManualClock clock;
  QTemporaryDir home;
  PreferencesStore preferences(home.path());
  {
    // The inner scope ends the first store and cache, so the second pair has to get its lists from
    // disk.
    BlobStore store(home.path(), preferences);
    auto cache = ordersCache(store);
    EXPECT_EQ(cache.storageKey("u1"), "nv.cache.orders.u1");
    cache.save("u1", {{"a", 1}, {"b", 2}});
    // An empty list is stored as an empty array and loads as an empty list, which differs from
    // none.
    cache.save("u2", {});
    clock.advance(runtime::Millis(600));
  }
  BlobStore store(home.path(), preferences);
  auto cache = ordersCache(store);
  EXPECT_EQ(cache.load("u1"), (std::vector<Order>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(cache.load("u2"), std::vector<Order>{});
  EXPECT_EQ(cache.load(std::nullopt), std::nullopt);
  EXPECT_EQ(cache.load("nobody"), std::nullopt);

  cache.save("u1", {{"a", 1}, {"b", 2}});
  EXPECT_EQ(clock.pendingTimers(), 0);  // same text as read: no write
  cache.save("u1", {{"a", 1}});
  EXPECT_EQ(clock.pendingTimers(), 1);
}

TEST(JsonListCacheTest, ASavedListReplacesTheOneLoadedBefore) {
  runtime::ManualClock clock;
  QTemporaryDir home;
  PreferencesStore preferences(home.path());
  BlobStore store(home.path(), preferences);
  auto cache = ordersCache(store);
  cache.save("u1", {{"old", 1}});
  EXPECT_EQ(cache.load("u1"), (std::vector<Order>{{"old", 1}}));
  cache.save("u1", {{"new", 2}});
  EXPECT_EQ(cache.load("u1"), (std::vector<Order>{{"new", 2}}));
}

TEST(JsonListCacheTest, UnreadableListsGiveNone) {
  runtime::ManualClock clock;
  QTemporaryDir home;
  PreferencesStore preferences(home.path());
  BlobStore store(home.path(), preferences);
  auto cache = ordersCache(store);
  // In order: empty text, broken JSON, no array, an item that is no object, and an object without
  // "amount". A failed load leaves no decoded list behind, so one cache can read each new text.
  for (const char* text : {"", "{", "{}", "[1]", R"([{"id":"a"}])"}) {
    SCOPED_TRACE(text);
    store.write("nv.cache.orders.u", text);
    EXPECT_EQ(cache.load("u"), std::nullopt);
  }
}

}  // namespace
}  // namespace nerovik::storage
