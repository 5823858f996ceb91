#include "component/fakeip/pool.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "component/fakeip/skipper.h"

namespace tarsel::component::fakeip {
namespace {

using boost::asio::ip::make_address;

Prefix P(std::string_view text) {
  return *Prefix::Parse(text);
}

std::shared_ptr<Pool> MemoryPool(std::string_view range, int size = 1000) {
  auto pool = Pool::New(Options{P(range), size, false, nullptr});
  EXPECT_TRUE(pool) << pool.error().text();
  return pool.value_or(nullptr);
}

TEST(FakeIpPool, HandsOutAscendingAddressesFromNetworkPlusFour) {
  auto pool = MemoryPool("198.18.0.1/16");
  EXPECT_EQ(pool->Gateway(), make_address("198.18.0.1"));
  EXPECT_EQ(pool->Broadcast(), make_address("198.18.255.255"));
  EXPECT_EQ(pool->IPNet().String(), "198.18.0.1/16");
  EXPECT_EQ(pool->Lookup("first.example"), make_address("198.18.0.4"));
  EXPECT_EQ(pool->Lookup("second.example"), make_address("198.18.0.5"));
  EXPECT_EQ(pool->Lookup("FIRST.Example"), make_address("198.18.0.4"));
  EXPECT_EQ(pool->LookBack(make_address("198.18.0.5")), "second.example");
  EXPECT_TRUE(pool->Exist(make_address("198.18.0.4")));
  EXPECT_FALSE(pool->Exist(make_address("198.18.0.6")));

  auto v6 = MemoryPool("fdfe:dcba:9876::1/64");
  EXPECT_EQ(v6->Lookup("a.example"), make_address("fdfe:dcba:9876::4"));
}

TEST(FakeIpPool, RangesWithoutRoomAreRefused) {
  for (const char* range : {"198.18.0.0/30", "198.18.0.0/32", "fd00::/126", "255.255.255.255/32"}) {
    auto pool = Pool::New(Options{P(range), 10, false, nullptr});
    ASSERT_FALSE(pool) << range;
    EXPECT_EQ(pool.error().text(), "ipnet don't have valid ip");
  }
  EXPECT_FALSE(Pool::New(Options{Prefix{}, 10, false, nullptr}));
}

TEST(FakeIpPool, SlashTwentyNineWrapsAndKeepsReusing) {
  auto pool = MemoryPool("10.0.0.0/29");
  EXPECT_EQ(pool->Lookup("a"), make_address("10.0.0.4"));
  EXPECT_EQ(pool->Lookup("b"), make_address("10.0.0.5"));
  EXPECT_EQ(pool->Lookup("c"), make_address("10.0.0.6"));
  EXPECT_EQ(pool->Lookup("d"), make_address("10.0.0.4"));
  EXPECT_EQ(pool->LookBack(make_address("10.0.0.4")), "d");
  // "a" lost its address in both directions and gets a new one.
  EXPECT_EQ(pool->Lookup("a"), make_address("10.0.0.5"));
  EXPECT_EQ(pool->LookBack(make_address("10.0.0.5")), "a");
  EXPECT_EQ(pool->Lookup("b"), make_address("10.0.0.6"));

  ASSERT_FALSE(pool->FlushFakeIP());
  EXPECT_EQ(pool->LookBack(make_address("10.0.0.4")), std::nullopt);
  EXPECT_EQ(pool->Lookup("e"), make_address("10.0.0.4"));
}

TEST(FakeIpPool, MemoryStorePushesOutLeastRecentlyUsed) {
  auto pool = MemoryPool("198.18.0.0/16", 2);
  pool->Lookup("a");  // .4
  pool->Lookup("b");  // .5
  pool->Lookup("a");  // a most recent
  pool->Lookup("c");  // .6 pushes out b
  EXPECT_EQ(pool->LookBack(make_address("198.18.0.5")), std::nullopt);
  EXPECT_EQ(pool->LookBack(make_address("198.18.0.4")), "a");

  auto successor = MemoryPool("198.18.0.0/16", 2);
  successor->CloneFrom(*pool);
  EXPECT_EQ(successor->LookBack(make_address("198.18.0.6")), "c");
  // The successor allocates from the first address again, taking it from "a".
  EXPECT_EQ(successor->Lookup("d"), make_address("198.18.0.4"));
  EXPECT_EQ(successor->LookBack(make_address("198.18.0.4")), "d");
}

class PersistedPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("fakeip_pool_cache_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path_);
    cache_ = profile::cachefile::CacheFile::Open(path_);
  }
  std::shared_ptr<Pool> Open(std::string_view range) {
    auto pool = Pool::New(Options{P(range), 0, true, cache_});
    EXPECT_TRUE(pool) << pool.error().text();
    return pool.value_or(nullptr);
  }
  void Restart() {
    cache_->Close();
    cache_ = profile::cachefile::CacheFile::Open(path_);
  }

  std::filesystem::path path_;
  std::shared_ptr<profile::cachefile::CacheFile> cache_;
};

TEST_F(PersistedPoolTest, OffsetAndCycleAreRestored) {
  auto pool = Open("10.0.0.0/29");
  pool->Lookup("a");
  pool->Lookup("b");
  pool->StoreState();
  Restart();
  pool = Open("10.0.0.0/29");
  EXPECT_EQ(pool->LookBack(make_address("10.0.0.4")), "a");
  EXPECT_EQ(pool->Lookup("a"), make_address("10.0.0.4"));
  EXPECT_EQ(pool->Lookup("c"), make_address("10.0.0.6"));
  EXPECT_EQ(pool->Lookup("d"), make_address("10.0.0.4"));  // wraps: cycle set
  pool->StoreState();
  Restart();
  pool = Open("10.0.0.0/29");
  // The cycle flag came back: reusing .5 removes b's mapping.
  EXPECT_EQ(pool->Lookup("e"), make_address("10.0.0.5"));
  EXPECT_EQ(pool->LookBack(make_address("10.0.0.5")), "e");
  EXPECT_EQ(pool->Lookup("b"), make_address("10.0.0.6"));
}

TEST_F(PersistedPoolTest, SavedOffsetOutsideTheRangeEmptiesTheBucket) {
  auto pool = Open("10.0.0.0/29");
  pool->Lookup("a");
  pool->StoreState();
  Restart();
  pool = Open("10.1.0.0/29");
  EXPECT_EQ(pool->LookBack(make_address("10.0.0.4")), std::nullopt);
  EXPECT_EQ(pool->Lookup("b"), make_address("10.1.0.4"));

  // Mappings without a saved offset but holding the first address are flushed too.
  Restart();
  pool = Open("10.1.0.0/29");
  EXPECT_EQ(pool->LookBack(make_address("10.1.0.4")), std::nullopt);
}

struct SuffixMatcher : constant::DomainMatcher {
  explicit SuffixMatcher(std::string s) : suffix(std::move(s)) {}
  bool MatchDomain(const std::string& host) const override { return host.ends_with(suffix); }
  std::string suffix;
};

// Matches hosts with a suffix; asks for address resolution to show that the filter's helper
// may be called.
struct SuffixRule : constant::Rule {
  SuffixRule(std::string s, std::string t) : suffix(std::move(s)), target(std::move(t)) {}
  std::string Adapter() const override { return target; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override {
    helper.ResolveIP();
    helper.FindProcess();
    return {metadata.Host.ends_with(suffix), target};
  }
  std::string Payload() const override { return suffix; }
  std::vector<std::string> ProviderNames() const override { return {}; }
  constant::RuleType RuleType() const override { return constant::RuleType(); }
  std::string suffix, target;
};

TEST(FakeIpSkipper, ModesDecide) {
  auto lan = std::make_shared<SuffixMatcher>(".lan");
  struct Case {
    Skipper skipper;
    const char* host;
    bool skipped;
  } cases[] = {
      {Skipper{{}, {lan}, constant::FilterBlackList}, "router.lan", true},
      {Skipper{{}, {lan}, constant::FilterBlackList}, "example.com", false},
      {Skipper{{}, {lan}, constant::FilterWhiteList}, "router.lan", false},
      {Skipper{{}, {lan}, constant::FilterWhiteList}, "example.com", true},
      {Skipper{{}, {}, constant::FilterWhiteList}, "example.com", true},
      {Skipper{{}, {}, constant::FilterRule}, "example.com", false},
      {Skipper{{std::make_shared<SuffixRule>(".lan", "real-ip"),
                std::make_shared<SuffixRule>("", "fake-ip")},
               {},
               constant::FilterRule},
       "router.lan", true},
      {Skipper{{std::make_shared<SuffixRule>("", "fake-ip"),
                std::make_shared<SuffixRule>(".lan", "real-ip")},
               {},
               constant::FilterRule},
       "router.lan", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.skipper.ShouldSkipped(c.host), c.skipped)
        << c.host << " mode " << c.skipper.Mode.String();
  }
}

}  // namespace
}  // namespace tarsel::component::fakeip
