#include "component/profile/cachefile/cache_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "component/profile/cachefile/bucket_store.h"
#include "component/profile/cachefile/fakeip_store.h"
#include "component/profile/profile.h"
#include "platform/filelock/file_lock.h"

namespace tarsel::component::profile::cachefile {
namespace {

using boost::asio::ip::make_address;
using std::chrono::seconds;

class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("cachefile_" + std::to_string(::getpid()) + "_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "cache.db";
    StoreSelected = true;
  }
  void TearDown() override { StoreSelected = true; }

  // A clock the test moves by hand: each call gives the current value.
  CacheFile::Clock ManualClock() {
    return [this] { return now_; };
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  TimePoint now_ = TimePoint(seconds(1'700'000'000));
};

TEST_F(CacheFileTest, ValuesSurviveARestartOfTheProcess) {
  const HashType hash = common::utils::MakeHash(std::string_view("subscription content"));
  const TimePoint stamp = TimePoint(seconds(1'700'000'123)) + std::chrono::microseconds(456);

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto cache = CacheFile::Open(path_);
    cache->SetSelected("Proxy", "Tokyo 1");
    cache->SetETagWithHash("https://example.com/sub", hash, "\"abc\"", stamp);
    cache->SetSubscriptionInfo("provider", "upload=1; download=2; total=3; expire=4");
    cache->SetStorage("ui-state", std::string_view("payload"));
    cache->MakeFakeIpStore().PutByHost("example.com", make_address("198.18.0.4"));
    _exit(cache->IsOpen() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto cache = CacheFile::Open(path_);
  ASSERT_TRUE(cache->IsOpen());
  auto selected = cache->SelectedMap();
  ASSERT_TRUE(selected);
  EXPECT_EQ(*selected, (std::map<std::string, std::string>{{"Proxy", "Tokyo 1"}}));
  EtagWithHash etag = cache->GetETagWithHash("https://example.com/sub");
  EXPECT_EQ(etag.Hash, hash);
  EXPECT_EQ(etag.ETag, "\"abc\"");
  EXPECT_EQ(etag.Time, stamp);
  EXPECT_EQ(cache->GetSubscriptionInfo("provider"), "upload=1; download=2; total=3; expire=4");
  EXPECT_EQ(cache->GetStorage("ui-state"), "payload");
  EXPECT_EQ(cache->MakeFakeIpStore().GetByHost("example.com"), make_address("198.18.0.4"));
  EXPECT_EQ(cache->GetETagWithHash("https://other").ETag, "");
  EXPECT_EQ(cache->GetSubscriptionInfo("other"), "");
  EXPECT_EQ(cache->GetStorage("other"), std::nullopt);

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CacheFileTest, StoreSelectedSwitchOffIgnoresSelections) {
  auto cache = CacheFile::Open(path_);
  cache->SetSelected("A", "x");
  StoreSelected = false;
  cache->SetSelected("B", "y");
  EXPECT_EQ(cache->SelectedMap(), std::nullopt);
  StoreSelected = true;
  EXPECT_EQ(*cache->SelectedMap(), (std::map<std::string, std::string>{{"A", "x"}}));
}

TEST_F(CacheFileTest, StorageKeyAndPayloadLimits) {
  auto cache = CacheFile::Open(path_, ManualClock());
  const std::string key64(64, 'k');
  const std::string key65(65, 'k');
  cache->SetStorage(key64, std::string_view("v"));
  cache->SetStorage(key65, std::string_view("v"));
  EXPECT_EQ(cache->GetStorage(key64), "v");
  EXPECT_EQ(cache->GetStorage(key65), std::nullopt);

  // Older entries holding payload are evicted, oldest first, for a full-size payload; an entry
  // without payload bytes stays.
  now_ += seconds(1);
  cache->SetStorage("old", std::string_view("12345"));
  now_ += seconds(1);
  cache->SetStorage("empty", std::nullopt);
  now_ += seconds(1);
  const std::string full(kMaxStoragePayloadBytes, 'x');
  cache->SetStorage("big", full);
  EXPECT_EQ(cache->GetStorage("big"), full);
  EXPECT_EQ(cache->GetStorage("old"), std::nullopt);
  EXPECT_EQ(cache->GetStorage(key64), std::nullopt);
  EXPECT_EQ(cache->GetStorage("empty"), "");

  // Rewriting a key does not count its old payload; one byte over the limit is refused.
  now_ += seconds(1);
  cache->SetStorage("big", std::string(kMaxStoragePayloadBytes, 'y'));
  EXPECT_EQ(cache->GetStorage("big"), std::string(kMaxStoragePayloadBytes, 'y'));
  EXPECT_EQ(cache->GetStorage("empty"), "");
  cache->SetStorage("huge", std::string(kMaxStoragePayloadBytes + 1, 'z'));
  EXPECT_EQ(cache->GetStorage("huge"), std::nullopt);
  EXPECT_EQ(cache->GetStorage("big"), std::string(kMaxStoragePayloadBytes, 'y'));
}

TEST_F(CacheFileTest, EqualTimesEvictTheSmallerKeyFirst) {
  auto cache = CacheFile::Open(path_, ManualClock());
  const std::string half(kMaxStorageTotalBytes / 2, 'h');
  cache->SetStorage("b", half);
  cache->SetStorage("a", half);
  now_ += seconds(1);
  cache->SetStorage("c", std::string_view("1"));
  EXPECT_EQ(cache->GetStorage("a"), std::nullopt);
  EXPECT_EQ(cache->GetStorage("b"), half);
  EXPECT_EQ(cache->GetStorage("c"), "1");
}

TEST_F(CacheFileTest, EntryCountLimitEvictsExactlyTheOldest) {
  // Fill the bucket straight through the store: 16384 separate writes would take long.
  {
    auto store = BucketStore::Open(path_, {"storage"}, kLockWait);
    ASSERT_TRUE(store) << store.error().text();
    Error err = (*store)->Update([&](Txn& txn) -> Error {
      for (size_t i = 0; i < kMaxStorageEntries; ++i) {
        StorageData data{std::string("p"), now_ + seconds(i)};
        char key[16];
        std::snprintf(key, sizeof key, "k%05zu", i);
        if (Error e = txn.Put((*store)->Named("storage"), key, EncodeStorageData(data))) return e;
      }
      return {};
    });
    ASSERT_FALSE(err) << err.text();
  }
  now_ += seconds(kMaxStorageEntries + 10);
  auto cache = CacheFile::Open(path_, ManualClock());
  ASSERT_TRUE(cache->IsOpen());
  cache->SetStorage("k00100", std::string_view("again"));  // present key: nothing evicted
  EXPECT_EQ(cache->GetStorage("k00000"), "p");
  cache->SetStorage("new", std::string_view("n"));
  EXPECT_EQ(cache->GetStorage("k00000"), std::nullopt);
  EXPECT_EQ(cache->GetStorage("k00001"), "p");
  EXPECT_EQ(cache->GetStorage("new"), "n");
}

TEST_F(CacheFileTest, DamagedStorageEntriesAreDropped) {
  {
    auto store = BucketStore::Open(path_, {"storage"}, kLockWait);
    ASSERT_TRUE(store);
    (*store)->Update([&](Txn& txn) -> Error {
      auto bucket = (*store)->Named("storage");
      if (Error e = txn.Put(bucket, "bad1", "not msgpack \xc1")) return e;
      return txn.Put(bucket, "bad2", "\x93\x01\x02\x03");  // a list, not a record
    });
  }
  auto cache = CacheFile::Open(path_);
  EXPECT_EQ(cache->GetStorage("bad1"), std::nullopt);
  cache->SetStorage("good", std::string_view("g"));
  EXPECT_EQ(cache->GetStorage("good"), "g");
  cache->Close();

  auto store = BucketStore::Open(
      path_, {"selected", "fakeip", "fakeip6", "etag", "subscriptioninfo", "storage"}, kLockWait);
  ASSERT_TRUE(store);
  std::vector<std::string> keys;
  (*store)->View([&](Txn& txn) {
    return txn.ForEach((*store)->Named("storage"), [&](std::string_view k, std::string_view) {
      keys.emplace_back(k);
      return true;
    });
  });
  EXPECT_EQ(keys, std::vector<std::string>{"good"});
}

TEST_F(CacheFileTest, DamagedFileIsReplaced) {
  {
    std::ofstream out(path_, std::ios::binary);
    std::mt19937 rng(7);
    for (int i = 0; i < 64 * 1024; ++i)
      out.put(static_cast<char>(rng()));
  }
  auto cache = CacheFile::Open(path_);
  ASSERT_TRUE(cache->IsOpen());
  cache->SetSubscriptionInfo("p", "info");
  EXPECT_EQ(cache->GetSubscriptionInfo("p"), "info");
}

TEST_F(CacheFileTest, LockedFileLeavesTheStoreUnavailable) {
  std::error_code ec;
  auto holder = platform::filelock::Acquire(path_, std::chrono::milliseconds(0), ec);
  ASSERT_TRUE(holder);
  auto cache = CacheFile::Open(path_);
  EXPECT_FALSE(cache->IsOpen());
  // Every operation is harmless without a store.
  cache->SetSelected("A", "x");
  cache->SetStorage("k", std::string_view("v"));
  EXPECT_EQ(cache->SelectedMap(), std::nullopt);
  EXPECT_EQ(cache->GetStorage("k"), std::nullopt);
  auto fake = cache->MakeFakeIpStore();
  fake.PutByIP(make_address("198.18.0.4"), "a.com");
  EXPECT_EQ(fake.GetByIP(make_address("198.18.0.4")), std::nullopt);
  EXPECT_FALSE(fake.FlushFakeIP());
  EXPECT_FALSE(cache->Close());
}

TEST_F(CacheFileTest, ConcurrentWritesShareCommitsAndFailuresStayApart) {
  auto cache = CacheFile::Open(path_);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        cache->SetSubscriptionInfo("p" + std::to_string(t) + "-" + std::to_string(i), "info");
        cache->SetSubscriptionInfo("", "refused");  // the store refuses the empty key
      }
    });
  }
  for (auto& w : writers)
    w.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < 50; ++i) {
      ASSERT_EQ(cache->GetSubscriptionInfo("p" + std::to_string(t) + "-" + std::to_string(i)),
                "info");
    }
  }
}

TEST_F(CacheFileTest, FakeIpStoreBothDirections) {
  auto cache = CacheFile::Open(path_);
  auto v4 = cache->MakeFakeIpStore();
  auto v6 = cache->MakeFakeIpStore6();
  const auto ip = make_address("198.18.0.5");
  const auto ip6 = make_address("fc00::5");
  v4.PutByHost("a.com", ip);
  v4.PutByIP(ip, "a.com");
  v6.PutByHost("a.com", ip6);
  EXPECT_EQ(v4.GetByHost("a.com"), ip);
  EXPECT_EQ(v6.GetByHost("a.com"), ip6);
  EXPECT_EQ(v4.GetByIP(ip), "a.com");

  v4.DelByIP(ip);
  EXPECT_EQ(v4.GetByIP(ip), std::nullopt);
  EXPECT_EQ(v4.GetByHost("a.com"), std::nullopt);
  EXPECT_EQ(v6.GetByHost("a.com"), ip6);

  // A stored value that is no address is not found; an address naming no host removes only
  // itself.
  v4.PutByHost("b.com", ip);
  v4.PutByIP(make_address("198.18.0.6"), "");
  v4.DelByIP(make_address("198.18.0.6"));
  EXPECT_EQ(v4.GetByIP(make_address("198.18.0.6")), std::nullopt);
  EXPECT_EQ(v4.GetByHost("b.com"), ip);
  v4.PutByIP(make_address("198.18.0.7"), "b.com");
  // The key of 198.18.0.7 holds "b.com", five bytes: no address.
  EXPECT_EQ(v4.GetByHost(AddressKey(make_address("198.18.0.7"))), std::nullopt);
  EXPECT_FALSE(v4.FlushFakeIP());
  EXPECT_EQ(v4.GetByHost("b.com"), std::nullopt);
  EXPECT_EQ(v6.GetByHost("a.com"), ip6);
}

}  // namespace
}  // namespace tarsel::component::profile::cachefile
