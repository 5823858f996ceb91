// Delay measurements through a scripted core: the single probe, the pool that bounds how many
// run at once, and the two-pass group test with its cache.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "app/lines/delay_probe.h"
#include "app/lines/group_delays.h"
#include "app/lines/run_pool.h"
#include "app/runtime/manual_clock.h"
#include "app/runtime/sleep.h"
#include "app/storage/blob_store.h"
#include "app/storage/fake_delay_state.h"
#include "app/storage/preferences_store.h"

namespace nerovik::lines {
namespace {

using runtime::Millis;

// A stand-in for the core: answers each proxy's tests from its script after a delay of its own,
// and counts the tests in flight.
class ScriptedCore final : public DelayTestApi {
 public:
  // Per proxy, one answer text per test in turn; "-" makes the request throw.
  std::map<std::string, std::vector<std::string>> answers;
  std::map<std::string, Millis> latency;
  std::map<std::string, int> calls;
  std::vector<std::string> urls;
  int inFlight = 0;
  int mostInFlight = 0;

  void script(const std::string& name, std::vector<std::optional<std::int64_t>> values) {
    for (const auto& value : values)
      answers[name].push_back(
          value ? nlohmann::json{{"name", name}, {"url", "u"}, {"value", *value}}.dump()
                : nlohmann::json{{"name", name}, {"url", "u"}}.dump());
  }

  QCoro::Task<std::string> asyncTestDelay(std::string testUrl, std::string proxyName) override {
    urls.push_back(testUrl);
    ++inFlight;
    mostInFlight = std::max(mostInFlight, inFlight);
    auto found = latency.find(proxyName);
    auto wait = runtime::sleepFor(found == latency.end() ? Millis(10) : found->second);
    co_await wait;
    --inFlight;
    const std::string answer =
        answers.at(proxyName).at(static_cast<std::size_t>(calls[proxyName]++));
    if (answer == "-") throw std::runtime_error("bridge gone");
    co_return answer;
  }
};

QCoro::Task<void> markDone(QCoro::Task<void> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

QCoro::Task<void> waitFor(Millis delay) {
  auto wait = runtime::sleepFor(delay);
  co_await wait;
}

QCoro::Task<void> storeProbe(DelayTestApi* api, std::string name, std::int64_t* out) {
  auto probe = probeDelay(*api, std::move(name), "http://t/204");
  *out = co_await std::move(probe);
}

TEST(ProbeDelayTest, ReadsTheDelayOrSaysWhyThereIsNone) {
  runtime::ManualClock clock;
  ScriptedCore core;
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {R"({"name":"a","url":"u","value":120})", 120},
      {R"({"name":"a","url":"u","value":0})", -1},
      {R"({"name":"a","url":"u"})", -1},
      {R"({"name":"a","url":"u","value":null})", -1},
      // The core's own -1 (its time-out answer) passes unchanged.
      {R"({"name":"a","url":"u","value":-1})", -1},
      {"not json", -2},
      {R"({"url":"u","value":5})", -2},  // no delay record: the name is missing
      {"-", -2},                         // the request itself failed
  };
  for (const auto& [answer, expected] : cases) {
    core.answers["a"] = {answer};
    core.calls.clear();
    std::int64_t result = 0;
    storeProbe(&core, "a", &result);
    clock.advance(Millis(10));
    EXPECT_EQ(result, expected) << answer;
  }
  EXPECT_EQ(core.urls.front(), "http://t/204");
}

TEST(RunPoolTest, StartsInOrderKeepsTheLimitAndOutlivesFailures) {
  runtime::ManualClock clock;
  std::vector<std::size_t> started;
  int inFlight = 0;
  int most = 0;
  int finished = 0;
  struct Counters {
    std::vector<std::size_t>* started;
    int* inFlight;
    int* most;
    int* finished;
  };
  auto work = std::make_shared<PoolWork>(
      [counters = Counters{&started, &inFlight, &most, &finished}](std::size_t index) {
        return [](Counters c, std::size_t i) -> QCoro::Task<void> {
          c.started->push_back(i);
          *c.most = std::max(*c.most, ++*c.inFlight);
          auto wait = runtime::sleepFor(Millis(5 + static_cast<int>(i % 4) * 5));
          co_await wait;
          --*c.inFlight;
          if (i % 5 == 0) throw std::runtime_error("item failed");
          ++*c.finished;
        }(counters, index);
      });
  bool done = false;
  markDone(runPool(20, work, 3), &done);
  clock.advance(Millis(1000));
  EXPECT_TRUE(done);
  EXPECT_EQ(most, 3);
  EXPECT_EQ(finished, 16);  // 0, 5, 10, 15 failed; the rest ran anyway
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
  EXPECT_EQ(started.size(), 20u);

  bool emptyDone = false;
  markDone(runPool(0, work), &emptyDone);
  EXPECT_TRUE(emptyDone);
}

class GroupDelayTestTest : public ::testing::Test {
 protected:
  runtime::ManualClock clock;
  QTemporaryDir home;
  storage::PreferencesStore preferences{home.path()};
  storage::BlobStore store{home.path(), preferences};
  storage::testing::FakeDelayState state;
  storage::DelayCache cache{store, state};
  ScriptedCore core;

  GroupDelayTestTest() { state.profileId = "profile-1"; }

  // Lets the blob store's delayed cache write run before the clock goes.
  void TearDown() override { clock.advance(Millis(1000)); }

  DelayTestContext context() { return {{}, {}, "http://settings/204", &core, &state, &cache}; }
};

TEST_F(GroupDelayTestTest, ThirtyLinesNeverMoreThanTwelveInFlightAndSlowOnesTriedAgain) {
  records::Group group;
  group.name = "Proxy";
  group.testUrl = "http://group/204";
  group.all = {{"Auto", "URLTest", "L06"},
               {"剩余流量 10G", "ss", std::nullopt},
               {"DIRECT", "Direct", std::nullopt},
               {"Nested", "Selector", std::nullopt}};
  for (int i = 0; i < 30; ++i) {
    const std::string name = "L" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    group.all.push_back({name, "ss", std::nullopt});
    core.latency[name] = Millis(20 + (i % 7) * 15);  // uneven, so workers take turns
    core.script(name, {100 + i});
  }
  // First answer, second answer, what is kept.
  core.answers["L00"].clear();
  core.script("L00", {-1, 200});  // no answer first: the second value wins
  core.answers["L01"].clear();
  core.script("L01", {1600, 1700});  // slower the second time: the first stays
  core.answers["L02"].clear();
  core.script("L02", {1600, 900});  // faster the second time
  core.answers["L03"].clear();
  core.script("L03", {-1, -1});  // no answer twice
  core.answers["L04"].clear();
  core.script("L04", {0, 300});  // 0 reads as no value
  core.answers["L05"].clear();
  core.script("L05", {1500});          // exactly 1500 is not tried again
  core.answers["L07"] = {"not json"};  // a failed test reads -2 ...
  core.script("L07", {250});           // ... and is tried again
  core.answers["L08"].clear();
  core.script("L08", {-1, 0});  // a second non-positive value changes nothing

  bool done = false;
  markDone(testGroupDelays(group, context()), &done);
  // Every line shows "testing" before its first answer.
  clock.advance(Millis(1));
  EXPECT_EQ(state.delays["http://group/204"]["L00"], 0);
  for (int step = 0; step < 100 && !done; ++step)
    clock.advance(Millis(10));
  ASSERT_TRUE(done);

  EXPECT_EQ(core.mostInFlight, 12);
  const std::map<std::string, std::int64_t> kept{{"L00", 200}, {"L01", 1600}, {"L02", 900},
                                                 {"L03", -1},  {"L04", 300},  {"L05", 1500},
                                                 {"L06", 106}, {"L07", 250},  {"L08", -1}};
  for (const auto& [name, value] : kept) {
    EXPECT_EQ(state.delays["http://group/204"][name], value) << name;
    const bool again = name != "L05" && name != "L06";
    EXPECT_EQ(core.calls[name], again ? 2 : 1) << name;
  }
  EXPECT_EQ(core.calls.size(), 30u);  // notices, automatic groups, DIRECT, Selector untested
  EXPECT_EQ(std::count(core.urls.begin(), core.urls.end(), "http://group/204"),
            static_cast<long>(core.urls.size()));
  EXPECT_EQ(state.sortNum, 1);

  // Both passes reached the cache; the second marked the URL fully tested.
  const auto& entry = cache.entries().at("http://group/204");
  ASSERT_TRUE(entry.pass.has_value());
  EXPECT_GT(*entry.pass, 1'700'000'000'000);
  EXPECT_EQ(entry.lines.at("L02").first, 900);
  EXPECT_EQ(entry.lines.at("L03").first, -1);
  EXPECT_EQ(entry.lines.size(), 30u);
}

TEST_F(GroupDelayTestTest, NoGroupOrNoTestableMemberTestsNothing) {
  bool done = false;
  markDone(testGroupDelays(std::nullopt, context()), &done);
  EXPECT_TRUE(done);
  records::Group onlyNotices;
  onlyNotices.all = {{"到期 2030-01-01", "ss", std::nullopt}, {"REJECT", "Reject", std::nullopt}};
  done = false;
  markDone(testGroupDelays(onlyNotices, context()), &done);
  EXPECT_TRUE(done);
  EXPECT_TRUE(core.urls.empty());
  EXPECT_EQ(state.sortNum, 0);
}

TEST_F(GroupDelayTestTest, JobsFollowGroupsToTheProxyInUseOnce) {
  records::Group inner;
  inner.name = "Inner";
  inner.type = records::GroupType::URLTest;
  inner.now = "A";
  inner.testUrl = "http://inner/204";
  auto withGroups = context();
  withGroups.groups = {inner};
  core.script("A", {80});
  core.script("B", {90});
  bool done = false;
  // "Inner" is named like a line here (a caller may pass any names); repeats count once.
  markDone(runDelayJobs({"Inner", "B", "B"}, std::string(), withGroups), &done);
  clock.advance(Millis(100));
  ASSERT_TRUE(done);
  EXPECT_EQ(state.delays["http://inner/204"]["A"], 80);
  EXPECT_EQ(state.delays["http://settings/204"]["B"], 90);
  EXPECT_EQ(core.calls["B"], 1);
}

TEST_F(GroupDelayTestTest, ATestIsDueWithoutAFreshPassOrWithAnUntestedLine) {
  const std::string url = "http://group/204";
  const std::int64_t start = clock.now().toMSecsSinceEpoch();
  EXPECT_TRUE(isDelayTestDue(cache, state, url, {"A"}, start));
  cache.save({{"A", url, 80}}, false);
  EXPECT_TRUE(isDelayTestDue(cache, state, url, {"A"}, start));  // no full pass yet
  cache.save({{"A", url, 80}}, true);
  state.setDelay({"A", url, 80});
  EXPECT_FALSE(isDelayTestDue(cache, state, url, {"A"}, start));
  EXPECT_FALSE(isDelayTestDue(cache, state, url, {"A"}, start + 600'000));
  EXPECT_TRUE(isDelayTestDue(cache, state, url, {"A"}, start + 600'001));
  EXPECT_TRUE(isDelayTestDue(cache, state, url, {"A", "B"}, start));
  EXPECT_TRUE(isDelayTestDue(cache, state, "http://other/", {"A"}, start));
  clock.advance(Millis(600));  // the cache's write
}

TEST_F(GroupDelayTestTest, CallersWhileATestRunsShareIt) {
  SharedGroupTest shared;
  int started = 0;
  const auto start = [&started]() -> QCoro::Task<void> {
    ++started;
    return waitFor(Millis(50));
  };
  bool first = false, second = false, third = false;
  markDone(shared.run(start), &first);
  markDone(shared.run(start), &second);
  EXPECT_TRUE(shared.running());
  clock.advance(Millis(60));
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(started, 1);
  EXPECT_FALSE(shared.running());
  markDone(shared.run(start), &third);
  clock.advance(Millis(60));
  EXPECT_TRUE(third);
  EXPECT_EQ(started, 2);
}

}  // namespace
}  // namespace nerovik::lines
