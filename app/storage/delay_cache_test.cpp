/*
 * Drives the delay cache and the one-line delay test against a real blob store in a temporary
 * directory, with a fake app state and a clock the test moves by hand. Delays go in through save,
 * are looked for on disk once the clock has advanced, and come back when a second cache over the
 * same directory loads them. The other cases cover a different profile, undecodable stored text
 * and the choice between two probe results.
 */
#include "app/storage/delay_cache.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "app/runtime/manual_clock.h"
#include "app/storage/fake_delay_state.h"
#include "app/storage/line_delay_probe.h"
#include "app/storage/storage_test_support.h"

namespace nerovik::storage {
namespace {

using runtime::Millis;
using testing::FakeDelayState;
using testing::readFile;

constexpr std::int64_t kNow = 1'700'000'000'000;  // the manual clock's start

// Hands out the scripted answers in order and counts the calls. It never suspends, so a delay test
// built on it finishes inside the call that starts it. A call beyond the scripted answers makes
// at() throw.
class FakeProbe final : public DelayProbe {
 public:
  std::vector<std::int64_t> answers;
  int probes = 0;
  QCoro::Task<std::int64_t> probeDelay(std::string, std::string) override {
    co_return answers.at(static_cast<size_t>(probes++));
  }
};

class DelayCacheTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse: the store needs the directory and
  // the preferences, and the cache keeps references to the store and the state, so it comes last.
  runtime::ManualClock clock;
  QTemporaryDir home;
  PreferencesStore preferences{home.path()};
  BlobStore store{home.path(), preferences};
  FakeDelayState state;
  DelayCache cache{store, state};

  nlohmann::json storedFile() {
    return nlohmann::json::parse(
        readFile(BlobStore::fileFor(home.filePath("cache"), DelayCache::kBlobKey)));
  }
};

TEST_F(DelayCacheTest, SavesNonZeroDelaysAndTheNextRunRestoresThem) {
  state.profileId = "A";
  // The line with 0 is left out while -1 is kept, so two of the three delays reach the file, both
  // stamped with kNow.
  cache.save({{"hk", "http://t/", 0}, {"jp", "http://t/", -1}, {"us", "http://t/", 120}}, true);
  clock.advance(Millis(600));
  EXPECT_EQ(storedFile(), nlohmann::json::parse(R"({"profile":"A","urls":{"http://t/":{
      "pass":1700000000000,"lines":{"jp":[-1,1700000000000],"us":[120,1700000000000]}}}})"));

  // Moving on makes the current time differ from kNow, so the checks below can tell restored times
  // from fresh ones.
  clock.advance(Millis(5000));
  BlobStore nextStore(home.path(), preferences);
  FakeDelayState nextState;
  nextState.profileId = "A";
  nextState.delays["http://t/"]["us"] = 99;  // the state's own value wins
  DelayCache next(nextStore, nextState);
  next.loadFor();
  EXPECT_EQ(nextState.delays["http://t/"]["jp"], -1);
  EXPECT_EQ(nextState.delays["http://t/"]["us"], 99);
  EXPECT_EQ(nextState.lastTested,
            (std::map<std::string, std::int64_t>{{"jp", kNow}, {"us", kNow}}));
  EXPECT_EQ(next.entries().at("http://t/").pass, kNow);
}

TEST_F(DelayCacheTest, AnotherProfilesCacheReadsEmptyAndIsDeleted) {
  state.profileId = "A";
  cache.save({{"us", "http://t/", 120}});
  clock.advance(Millis(600));

  FakeDelayState other;
  other.profileId = "B";
  BlobStore nextStore(home.path(), preferences);
  DelayCache next(nextStore, other);
  next.loadFor();
  EXPECT_TRUE(next.entries().empty());
  EXPECT_TRUE(other.recorded.empty());
  EXPECT_FALSE(QFile::exists(BlobStore::fileFor(home.filePath("cache"), DelayCache::kBlobKey)));
}

TEST_F(DelayCacheTest, UndecodableCacheIsLoggedAndLoadedAgainAtTheNextUse) {
  testing::LogCapture log;
  store.write(DelayCache::kBlobKey, "{not json");
  state.profileId = "A";
  cache.loadFor();
  // Stops the test here on a wrong count, because the next line reads the first entry.
  ASSERT_EQ(log.lines.size(), 1);
  EXPECT_TRUE(log.lines[0].startsWith("delay cache: load failed: "));
  // In x, 5 is the delay and 7 its time; the malformed y is passed over without spoiling x.
  store.write(DelayCache::kBlobKey,
              R"({"profile":"A","urls":{"u":{"lines":{"x":[5,7],"y":"bad"}}}})");
  cache.loadFor();
  EXPECT_EQ(state.delays["u"]["x"], 5);
  EXPECT_FALSE(state.delays["u"].contains("y"));
}

TEST_F(DelayCacheTest, ProfileChangeDropsEveryProfilesDelays) {
  state.profileId = "A";
  cache.save({{"us", "http://t/", 120}});
  clock.advance(Millis(600));
  ASSERT_FALSE(cache.lastTested().empty() && cache.entries().empty());

  state.profileId = "B";
  cache.onProfileChanged("B");
  EXPECT_TRUE(cache.entries().empty());
  EXPECT_TRUE(state.lastTested.empty());
  EXPECT_EQ(store.read(DelayCache::kBlobKey), std::nullopt);
  // Gives a write still waiting on the clock its chance to fire; the file must stay gone.
  clock.advance(Millis(600));
  EXPECT_FALSE(QFile::exists(BlobStore::fileFor(home.filePath("cache"), DelayCache::kBlobKey)));
}

TEST_F(DelayCacheTest, OneLineTestKeepsTheBetterOfTwoProbes) {
  struct Case {
    std::vector<std::int64_t> answers;
    int probes;
    std::int64_t recorded;
  };
  // Only a positive first answer leads to a second probe: 200 then 150 records 150, 200 then -1
  // keeps 200, and a first -1 ends the test after one probe.
  const std::vector<Case> cases = {
      {{200, 150}, 2, 150},
      {{-1}, 1, -1},
      {{200, -1}, 2, 200},
      {{150, 200}, 2, 150},
  };
  state.profileId = "A";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    state.recorded.clear();
    FakeProbe probe;
    probe.answers = c.answers;
    const int sortBefore = state.sortNum;
    QCoro::Task<void> test = testDelay(DelayTestTarget{"us", "http://t/"}, probe, state, cache);
    ASSERT_TRUE(test.isReady());
    EXPECT_EQ(probe.probes, c.probes);
    ASSERT_EQ(state.recorded.size(), 2u);
    EXPECT_EQ(state.recorded[0].value, 0);
    EXPECT_EQ(state.recorded[1].value, c.recorded);
    EXPECT_EQ(cache.entries().at("http://t/").lines.at("us").first, c.recorded);
    EXPECT_EQ(state.sortNum, sortBefore + 1);
  }

  FakeProbe untouched;
  EXPECT_TRUE(testDelay(std::nullopt, untouched, state, cache).isReady());
  EXPECT_EQ(untouched.probes, 0);
}

}  // namespace
}  // namespace nerovik::storage
