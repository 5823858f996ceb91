#include "rules/wrapper/rule_wrapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <thread>

#include "rules/common/host_rules.h"

namespace tarsel::rules::wrapper {
namespace {

using std::chrono::system_clock;

constant::Metadata Host(const std::string& host) {
  constant::Metadata m;
  m.Host = host;
  return m;
}

TEST(RuleWrapper, StartsAtZeroAndForwardsTheRule) {
  auto inner = common::NewDomain("a.example", "DIRECT");
  auto wrapper = NewRuleWrapper(inner);
  EXPECT_EQ(wrapper->HitCount(), 0u);
  EXPECT_EQ(wrapper->MissCount(), 0u);
  EXPECT_EQ(wrapper->HitAt(), system_clock::time_point{});
  EXPECT_EQ(wrapper->MissAt(), system_clock::time_point{});
  EXPECT_FALSE(wrapper->IsDisabled());
  EXPECT_EQ(wrapper->Unwrap(), inner);
  EXPECT_EQ(wrapper->Adapter(), "DIRECT");
  EXPECT_EQ(wrapper->Payload(), "a.example");
  EXPECT_EQ(wrapper->RuleType(), constant::RuleType::Domain);
  EXPECT_TRUE(wrapper->ProviderNames().empty());
}

TEST(RuleWrapper, CountsHitsAndMissesWithTheirTimes) {
  auto wrapper = NewRuleWrapper(common::NewDomain("a.example", "DIRECT"));
  const auto before = system_clock::now();
  auto hit = Host("a.example");
  auto miss = Host("b.example");
  EXPECT_EQ(wrapper->Match(hit, {}), std::make_pair(true, std::string("DIRECT")));
  EXPECT_FALSE(wrapper->Match(miss, {}).first);
  EXPECT_FALSE(wrapper->Match(miss, {}).first);
  EXPECT_EQ(wrapper->HitCount(), 1u);
  EXPECT_EQ(wrapper->MissCount(), 2u);
  EXPECT_GE(wrapper->HitAt(), before);
  EXPECT_GE(wrapper->MissAt(), wrapper->HitAt());
}

TEST(RuleWrapper, ADisabledRuleNeitherMatchesNorCounts) {
  auto wrapper = NewRuleWrapper(common::NewDomain("a.example", "DIRECT"));
  auto hit = Host("a.example");
  wrapper->SetDisabled(true);
  EXPECT_TRUE(wrapper->IsDisabled());
  EXPECT_EQ(wrapper->Match(hit, {}), std::make_pair(false, std::string()));
  EXPECT_EQ(wrapper->HitCount() + wrapper->MissCount(), 0u);
  wrapper->SetDisabled(false);
  EXPECT_TRUE(wrapper->Match(hit, {}).first);
  EXPECT_EQ(wrapper->HitCount(), 1u);
}

TEST(RuleWrapper, ConcurrentMatchesCountExactly) {
  auto wrapper = NewRuleWrapper(common::NewDomain("a.example", "DIRECT"));
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto m = Host(t % 2 == 0 ? "a.example" : "b.example");
      for (int i = 0; i < kEach; ++i)
        wrapper->Match(m, {});
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(wrapper->HitCount(), uint64_t{kThreads / 2 * kEach});
  EXPECT_EQ(wrapper->MissCount(), uint64_t{kThreads / 2 * kEach});
}

// Misses recorded in a ledger count as the wrapper's own, stay after the ledger is detached,
// and skip the wrapper while it is disabled.
TEST(RuleWrapper, LedgerMissesCountAsItsOwn) {
  auto wrapper = NewRuleWrapper(common::NewDomain("a.example", "DIRECT"));
  auto miss = Host("b.example");
  EXPECT_FALSE(wrapper->Match(miss, {}).first);
  const auto own_miss_at = wrapper->MissAt();

  auto ledger = std::make_unique<MissLedger>(3);
  wrapper->Attach(ledger.get(), 1);
  const int64_t later = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (own_miss_at + std::chrono::seconds(5)).time_since_epoch())
                            .count();
  ledger->Record(0, 3, later);
  ledger->Record(2, 3, later + 1);  // not the wrapper's position
  EXPECT_EQ(wrapper->MissCount(), 2u);
  EXPECT_EQ(wrapper->MissAt(), own_miss_at + std::chrono::seconds(5));

  wrapper->SetDisabled(true);
  ledger->Record(0, 3, later + 2);
  EXPECT_EQ(wrapper->MissCount(), 2u);
  wrapper->SetDisabled(false);

  wrapper->Detach(ledger.get());
  ledger.reset();
  EXPECT_EQ(wrapper->MissCount(), 2u);
  EXPECT_EQ(wrapper->MissAt(), own_miss_at + std::chrono::seconds(5));
  EXPECT_EQ(wrapper->HitCount(), 0u);
}

class AtomicTimeText : public ::testing::Test {
 protected:
  void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(AtomicTimeText, RoundTripsRFC3339) {
  SetZone("UTC");
  AtomicTime t;
  EXPECT_EQ(t.MarshalText(), "1970-01-01T00:00:00Z");
  ASSERT_FALSE(t.UnmarshalText("2024-05-01T10:00:00.5Z"));
  EXPECT_EQ(t.MarshalText(), "2024-05-01T10:00:00.5Z");
  const auto instant = t.Load();
  ASSERT_FALSE(t.UnmarshalText(t.MarshalText()));
  EXPECT_EQ(t.Load(), instant);

  SetZone("UTC-2");  // POSIX spelling of two hours east
  EXPECT_EQ(t.MarshalText(), "2024-05-01T12:00:00.5+02:00");
  ASSERT_FALSE(t.UnmarshalText("2024-05-01T12:00:00.123456789+02:00"));
  SetZone("UTC");
  EXPECT_EQ(t.MarshalText(), "2024-05-01T10:00:00.123456789Z");
  ASSERT_FALSE(t.UnmarshalText("2024-05-01T05:30:00-04:30"));
  EXPECT_EQ(t.MarshalText(), "2024-05-01T10:00:00Z");
  const auto previous = t.Load();
  EXPECT_EQ(t.Swap(system_clock::time_point{}), previous);
  EXPECT_EQ(t.MarshalText(), "1970-01-01T00:00:00Z");
}

TEST_F(AtomicTimeText, RefusesLooseTextAndKeepsTheValue) {
  SetZone("UTC");
  AtomicTime t;
  ASSERT_FALSE(t.UnmarshalText("2024-05-01T10:00:00Z"));
  for (const char* text :
       {"2024-05-01 10:00:00Z", "2024-05-01T10:00:00", "2024-5-01T10:00:00Z",
        "2024-02-30T10:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T10:00:60Z",
        "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00Zjunk",
        "2024-05-01t10:00:00z", "3000-01-01T00:00:00Z", ""}) {
    EXPECT_TRUE(t.UnmarshalText(text)) << text;
  }
  EXPECT_EQ(t.MarshalText(), "2024-05-01T10:00:00Z");
}

}  // namespace
}  // namespace tarsel::rules::wrapper
