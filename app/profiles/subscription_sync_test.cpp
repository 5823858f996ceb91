/*
 * Drives SubscriptionSync through its public calls against in-memory doubles and checks what
 * reaches the host, the preferences, the error text and the log. The first tests cover the pure
 * rules for when a refresh is due, how users are keyed and how refresh times are stored. The
 * fixture then builds Options whose callbacks write into its own members, so each test runs an
 * import and reads those members. Time comes from a manual clock, and an optional gate holds a
 * download open so that overlapping calls and changes made meanwhile can be staged.
 */
#include "app/profiles/subscription_sync.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <deque>

#include "app/profiles/official_profile.h"
#include "app/profiles/subscription_download.h"
#include "app/runtime/manual_clock.h"
#include "app/storage/storage_test_support.h"

namespace nerovik::profiles {
namespace {

using namespace std::chrono_literals;
using storage::testing::LogCapture;

// The moment at which the manual clocks start. Expected times are exact offsets from it, so no
// result depends on the real time.
const QDateTime kStart = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

TEST(DailyRefreshTest, DueOnlyAfterMoreThanADayOrWhenTheClockWentBack) {
  // The limit is exclusive: 86400 seconds, exactly one day, is not yet due and 86401 is. A missing
  // time is due at once, and so is a time in the future.
  const struct {
    std::optional<qint64> lastSecondsAgo;
    bool due;
  } cases[] = {
      {std::nullopt, true}, {0, false},         {23 * 3600, false}, {86400, false},
      {86401, true},        {30 * 86400, true}, {-1, true},  // the clock went back
  };
  for (const auto& c : cases) {
    // Negating the age gives the offset from now: 86401 puts the last refresh a day and a second
    // before kStart, while -1 puts it one second after.
    const auto last =
        c.lastSecondsAgo ? std::optional(kStart.addSecs(-*c.lastSecondsAgo)) : std::nullopt;
    // The -999 only labels the row without a time in a failure message; it never enters the
    // calculation.
    EXPECT_EQ(dueForDailyRefresh(last, kStart), c.due) << c.lastSecondsAgo.value_or(-999);
  }
}

TEST(DailyRefreshTest, OfficialContentIsStaleAfterSixHours) {
  records::Profile official;
  EXPECT_TRUE(officialContentStale(official, kStart)) << "never downloaded";
  // Six hours exactly still counts as fresh, so the staleness limit is exclusive as well.
  for (const auto& [hoursAgo, stale] : {std::pair{5, false}, {6, false}, {7, true}}) {
    // Record times count microseconds, hence the factor of 1000 on Qt's milliseconds. Five hours
    // ago is kStart minus 18000 seconds, which is then scaled.
    official.lastUpdateDate =
        records::DateTime{kStart.addSecs(-hoursAgo * 3600).toMSecsSinceEpoch() * 1000, false};
    EXPECT_EQ(officialContentStale(official, kStart), stale) << hoursAgo;
  }
}

TEST(DailyRefreshTest, UsersAreKeyedByUuidElseByTheirAddress) {
  // The expected key is an "m" followed by 24 hexadecimal digits, shorter than the 64 digits of
  // the full digest.
  const std::string byMail = "mb4c9a289323b21a01c3e940f";  // sha256("user@example.com")
  // The uuid wins when both are present, and it is used as it stands, without hashing.
  EXPECT_EQ(panelUserKey("uuid-1", "user@example.com"), "uuid-1");
  EXPECT_EQ(panelUserKey("", "user@example.com"), byMail);
  // The address is trimmed and lower-cased before hashing, so different spellings of one address
  // share one refresh record.
  EXPECT_EQ(panelUserKey("", "  User@Example.COM\n"), byMail);
  // An address of blanks alone counts as no address, and then there is no key at all.
  EXPECT_EQ(panelUserKey("", "  "), std::nullopt);
  EXPECT_EQ(panelUserKey("", ""), std::nullopt);
}

TEST(DailyRefreshTest, RefreshTimesKeepEveryUserAndSkipWhatIsNotATime) {
  // The clock is handed to nobody, yet record() below stores kStart: while it exists it is the
  // time the code under test reads.
  runtime::ManualClock clock(kStart);
  QTemporaryDir home;
  auto preferences = storage::PreferencesFile::open(home.filePath("prefs.json"));
  SubscriptionRefreshTimes times(preferences.get());
  // Text that is not a JSON object loads as an empty map. Inside an object each entry is judged
  // alone: 7.9 is cut to 7 and -2 is kept, while the text "6", null and 1e300, which does not fit
  // 64 bits, are dropped.
  const std::pair<std::string, std::map<std::string, std::int64_t>> stored[] = {
      {"", {}},
      {"not json", {}},
      {"[1,2]", {}},
      {R"({"a": 5, "b": "6", "c": 7.9, "d": null, "e": 1e300, "f": -2})",
       {{"a", 5}, {"c", 7}, {"f", -2}}},
  };
  // Every row overwrites the same preference and the last one stays stored. The record() check
  // after the loop builds on its three surviving entries, so that row has to remain last.
  for (const auto& [text, expected] : stored) {
    preferences->setString("nv_sub_refreshed_at", text);
    EXPECT_EQ(times.load(), expected) << text;
  }
  // Recording rewrites the stored map with the new user added, in milliseconds, and must not lose
  // the other users' entries.
  times.record("uuid-1");
  EXPECT_EQ(times.load(),
            (std::map<std::string, std::int64_t>{
                {"a", 5}, {"c", 7}, {"f", -2}, {"uuid-1", kStart.toMSecsSinceEpoch()}}));
  EXPECT_EQ(times.last("uuid-1"), kStart);
  EXPECT_EQ(times.last("nobody"), std::nullopt);
}

// The panel session and the application, as the import sees them.
struct HostDouble : SubscriptionSyncHost {
  // The defaults describe a signed-in user on the ordinary route with groups present. A test
  // changes just the condition it is about.
  std::optional<std::string> key = "uuid-1";
  bool isSignedIn = true;
  std::optional<AccountSubscription> account;
  bool signedRoute = false;
  bool withoutConfig = false;
  bool noGroups = false;
  std::vector<records::Profile> list;
  // Empty until an import chooses a current profile, so a missing call can be told from a wrong
  // id.
  std::optional<std::string> currentId;
  int saves = 0;
  int applies = 0;
  std::vector<std::string> knownHosts;

  std::optional<std::string> userKey() const override { return key; }
  bool signedIn() const override { return isSignedIn; }
  std::optional<AccountSubscription> subscription() const override { return account; }
  bool signedRouteActive() const override { return signedRoute; }
  bool officialBuildWithoutConfig() const override { return withoutConfig; }
  // Returns the address unchanged, so that expectations can use the plan's address directly.
  std::string onSubscriptionBase(const std::string& url) const override { return url; }
  void addKnownHost(const std::string& url) override { knownHosts.push_back(url); }
  // Plain equality is enough for the addresses used here, but two that differ in the host alone
  // would count as different in this double.
  bool sameUrlIgnoringHost(const std::string& a, const std::string& b) const override {
    return a == b;
  }
  bool groupsEmpty() const override { return noGroups; }
  records::Duration autoUpdateInterval() const override { return std::chrono::hours(24); }
  std::vector<records::Profile> profiles() const override { return list; }
  void setProfiles(std::vector<records::Profile> profiles) override { list = std::move(profiles); }
  void setCurrentProfileId(const std::string& id) override { currentId = id; }
  // Counts the call and finishes without suspending, which lets an import without a gate complete
  // inside the call that started it.
  QCoro::Task<> savePreferences() override {
    ++saves;
    co_return;
  }
  QCoro::Task<> applyCurrentProfile() override {
    ++applies;
    co_return;
  }
};

// The token appears twice, in the address query and as its own field. The import test relies on
// this to see that the stored address loses it while setToken still receives it.
const AccountSubscription kPlan{1, "https://panel.example/api/v1/client/subscribe?token=secret",
                                "secret"};

class SubscriptionSyncTest : public ::testing::Test {
 protected:
  // Each test starts with a plan and one unrelated profile, so a successful import has something
  // to remove and a failed one has something to leave alone.
  SubscriptionSyncTest() {
    host_.account = kPlan;
    other_.id = "other";
    other_.label = "Mine";
    other_.url = "https://else.example/sub";
    host_.list = {other_};
  }

  // The callbacks capture the fixture, so a SubscriptionSync built from these options must not
  // outlive it. All the syncs of one test share preferences_ and therefore the stored refresh
  // times.
  SubscriptionSync::Options Options() {
    SubscriptionSync::Options options;
    options.host = &host_;
    options.download =
        std::make_shared<std::function<QCoro::Task<records::Profile>(records::Profile)>>(
            [this](records::Profile profile) -> QCoro::Task<records::Profile> {
              // Recorded before the gate and before any failure, so downloaded_ counts attempts,
              // not successes, and holds each profile as it was handed over.
              downloaded_.push_back(profile);
              if (gate_) {
                // The coroutine keeps its own share of the event, because a test resets gate_
                // before setting it, while this download is still waiting.
                auto gate = gate_;
                co_await gate->wait();
              }
              // Each queued failure is used up by one download, in order. It is removed before the
              // rethrow, since nothing after that line runs; the next download then succeeds
              // unless another failure is queued.
              if (!failures_.empty()) {
                auto failure = failures_.front();
                failures_.pop_front();
                std::rethrow_exception(failure);
              }
              // The time is read after the gate, so advancing the clock during a held download
              // shows up in the stamp.
              profile.lastUpdateDate =
                  records::DateTime{runtime::appClock().now().toMSecsSinceEpoch() * 1000, false};
              co_return profile;
            });
    options.clearFiles = std::make_shared<std::function<QCoro::Task<>(std::string)>>(
        [this](std::string id) -> QCoro::Task<> {
          cleared_.push_back(id);
          co_return;
        });
    options.times = SubscriptionRefreshTimes(preferences_.get());
    options.setToken = [this](const QString& token) { token_ = token; };
    options.setError = [this](const std::optional<QString>& error) { error_ = error; };
    options.onRejected = [this] { ++rejections_; };
    return options;
  }

  // Runs a task that the doubles finish without waiting; its failure text, or "ok".
  static QString Outcome(QCoro::Task<> task) {
    // This text survives if the task suspends, so "pending" tells a waiting task from a finished
    // or failed one.
    QString result = "pending";
    // The lambda captures nothing and takes its inputs as parameters. Parameters live in the
    // coroutine frame, whereas captures would live in the closure, a temporary that is gone after
    // this statement.
    [](QCoro::Task<> t, QString& out) -> QCoro::Task<> {
      try {
        co_await std::move(t);
        out = "ok";
      } catch (const std::exception& failure) {
        out = QString::fromUtf8(failure.what());
      }
    }(std::move(task), result);
    return result;
  }

  runtime::ManualClock clock_{kStart};
  // Declared before preferences_, whose initialiser takes its path from this directory; members
  // are initialised in declaration order.
  QTemporaryDir home_;
  std::unique_ptr<storage::PreferencesFile> preferences_ =
      storage::PreferencesFile::open(home_.filePath("prefs.json"));
  HostDouble host_;
  records::Profile other_;
  std::vector<records::Profile> downloaded_;
  std::vector<std::string> cleared_;
  std::deque<std::exception_ptr> failures_;
  std::shared_ptr<runtime::Event> gate_;
  QString token_;
  // Starts with a text, so that a sync which clears the error can be told from one that never
  // touches it.
  std::optional<QString> error_ = QString("old error");
  int rejections_ = 0;
};

TEST_F(SubscriptionSyncTest, ImportMakesTheOfficialProfileTheOnlyAndCurrentOne) {
  LogCapture log;
  SubscriptionSync sync(Options());
  EXPECT_EQ(Outcome(sync.syncOfficialProfile(kPlan)), "ok");
  ASSERT_EQ(downloaded_.size(), 1u);
  EXPECT_EQ(token_, "secret");
  EXPECT_EQ(downloaded_[0].label, kOfficialLabel);
  // The ordinary link is kept without the account's token.
  EXPECT_EQ(downloaded_[0].url, "https://panel.example/api/v1/client/subscribe");
  // The host is registered under the address without the token, the same one the download was
  // given.
  EXPECT_EQ(host_.knownHosts, std::vector<std::string>{downloaded_[0].url});
  ASSERT_EQ(host_.list.size(), 1u);
  EXPECT_EQ(host_.list[0].id, downloaded_[0].id);
  EXPECT_EQ(host_.currentId, downloaded_[0].id);
  // Only the removed profile's files are cleared; the official profile's own are kept.
  EXPECT_EQ(cleared_, std::vector<std::string>{"other"});
  EXPECT_EQ(host_.saves, 1);
  EXPECT_EQ(host_.applies, 1);
  EXPECT_EQ(error_, std::nullopt);
  EXPECT_TRUE(log.lines.contains("panel: subscription imported (Nerovik订阅)"));
  // Read through a new SubscriptionRefreshTimes, which shows that the time reached the preferences
  // and not just the object inside the sync.
  EXPECT_EQ(SubscriptionRefreshTimes(preferences_.get()).last("uuid-1"), kStart);

  // With the signed route the stored address is the official one.
  host_.signedRoute = true;
  // The clock has not moved, so the profile is still fresh, yet this unforced sync must replace
  // the stored address because the route changed.
  EXPECT_EQ(Outcome(sync.syncOfficialProfile(kPlan)), "ok");
  EXPECT_EQ(host_.list.at(0).url, kOfficialUrl);
  EXPECT_EQ(host_.list.at(0).id, downloaded_[0].id) << "the official profile is updated in place";
}

TEST_F(SubscriptionSyncTest, NoPlanIsNeverImportedNorAnError) {
  // Either gap is enough: plan id 0 with a good address, or a plan with an empty address. The
  // import is forced, so freshness cannot be what stops it.
  for (const AccountSubscription& account :
       {AccountSubscription{0, kPlan.subscribeUrl, "t"}, AccountSubscription{1, "", ""}}) {
    SubscriptionSync sync(Options());
    EXPECT_EQ(Outcome(sync.syncOfficialProfile(account, false, true)), "ok");
  }
  EXPECT_TRUE(downloaded_.empty());
  EXPECT_EQ(host_.list.size(), 1u);
  // The fixture began with an old error text, so this also shows that a sync without a plan clears
  // it.
  EXPECT_EQ(error_, std::nullopt);
}

TEST_F(SubscriptionSyncTest, AFreshOfficialProfileIsDownloadedAgainOnlyOnceStale) {
  SubscriptionSync sync(Options());
  Outcome(sync.syncOfficialProfile(kPlan));
  ASSERT_EQ(downloaded_.size(), 1u);
  clock_.advance(5h);
  EXPECT_EQ(Outcome(sync.syncOfficialProfile(kPlan)), "ok");
  EXPECT_EQ(downloaded_.size(), 1u) << "5 hours old, same address, groups present";
  // With no groups the profile is fetched although it is only 5 hours old. That download resets
  // its age, so the 7 hours added next are counted from here.
  host_.noGroups = true;
  Outcome(sync.syncOfficialProfile(kPlan));
  EXPECT_EQ(downloaded_.size(), 2u) << "no groups: download again";
  host_.noGroups = false;
  clock_.advance(7h);
  Outcome(sync.syncOfficialProfile(kPlan));
  EXPECT_EQ(downloaded_.size(), 3u) << "7 hours old";
  // The previous download happened at this same moment and groups are present, which leaves the
  // changed address as the sole reason to fetch.
  Outcome(sync.syncOfficialProfile({1, "https://panel.example/other/subscribe?token=x", "x"}));
  EXPECT_EQ(downloaded_.size(), 4u) << "another address";
}

TEST_F(SubscriptionSyncTest, AFailedDownloadChangesNoProfileAndShowsItsTextUnlessSilent) {
  LogCapture log;
  SubscriptionSync sync(Options());
  failures_.push_back(
      std::make_exception_ptr(std::runtime_error("Exception: 订阅配置校验失败: bad")));
  // The caller gets the failure's full text, while the text shown to the user loses the leading
  // "Exception: ".
  EXPECT_EQ(Outcome(sync.syncOfficialProfile(kPlan)), "Exception: 订阅配置校验失败: bad");
  EXPECT_EQ(error_, "订阅配置校验失败: bad");
  EXPECT_EQ(host_.list.size(), 1u);
  EXPECT_EQ(host_.list[0].id, "other");
  EXPECT_TRUE(cleared_.empty());
  EXPECT_EQ(host_.saves, 0);
  EXPECT_TRUE(
      log.lines.contains("panel: subscription import failed: Exception: 订阅配置校验失败: bad"));

  // Cleared by hand so that any text found after the silent run must have come from that run.
  error_ = std::nullopt;
  // This failure carries a kind besides its text. The kind is what triggers onRejected and what
  // the log line names; the text reaches the caller unchanged.
  failures_.push_back(std::make_exception_ptr(
      OfficialSubscriptionError(OfficialFailure::rejected, "请更新客户端")));
  EXPECT_EQ(Outcome(sync.syncOfficialProfile(kPlan, /*silent=*/true)), "请更新客户端");
  EXPECT_EQ(error_, std::nullopt) << "silent";
  EXPECT_EQ(rejections_, 1);
  EXPECT_TRUE(log.lines.contains("panel: official subscription failed: rejected"));
  // Neither failure stored a refresh time, so the daily check still sees this import as due.
  EXPECT_EQ(SubscriptionRefreshTimes(preferences_.get()).last("uuid-1"), std::nullopt);

  host_.withoutConfig = true;
  EXPECT_EQ(Outcome(sync.syncOfficialProfile(kPlan)), "订阅服务暂时不可用，请稍后重试");
  // The two downloads are the failed ones above. The third sync is refused before it reaches the
  // download.
  EXPECT_EQ(downloaded_.size(), 2u) << "the ordinary link is not used";
}

TEST_F(SubscriptionSyncTest, ImportsRunOneAtATime) {
  SubscriptionSync sync(Options());
  // Holds the first import inside its download, so the two calls that follow arrive while it is in
  // flight.
  gate_ = std::make_shared<runtime::Event>();
  auto first = Outcome(sync.syncOfficialProfile(kPlan, false, true));
  QString second = "pending";
  QString forced = "pending";
  [](SubscriptionSync& s, QString& out) -> QCoro::Task<> {
    co_await s.syncOfficialProfile(kPlan);
    out = "ok";
  }(sync, second);
  [](SubscriptionSync& s, QString& out) -> QCoro::Task<> {
    co_await s.syncOfficialProfile(kPlan, false, true);
    out = "ok";
  }(sync, forced);
  EXPECT_EQ(first, "pending");
  EXPECT_TRUE(sync.importInFlight());
  EXPECT_EQ(downloaded_.size(), 1u);
  // The gate is taken away before it is set: the forced import starts its own download during
  // set(), and would wait on any gate still in place.
  auto gate = std::exchange(gate_, nullptr);
  gate->set();
  EXPECT_EQ(second, "ok");
  EXPECT_EQ(forced, "ok");
  // One download belongs to the first import and one to the forced call.
  EXPECT_EQ(downloaded_.size(), 2u) << "the waiting unforced sync shares the first import";
  EXPECT_FALSE(sync.importInFlight());
}

// What the user changes on the official profile while its download is held stays; the download
// brings only its own parts (usage, download time), and the other profiles still go.
TEST_F(SubscriptionSyncTest, ChangesMadeDuringTheDownloadSurviveIt) {
  SubscriptionSync sync(Options());
  ASSERT_EQ(Outcome(sync.syncOfficialProfile(kPlan)), "ok");
  const std::string officialId = host_.list.at(0).id;
  // This profile joins the list before the forced import starts and must be removed by it, which
  // explains the second "other" among the cleared ids.
  host_.list.push_back(other_);  // another profile appears meanwhile as well

  gate_ = std::make_shared<runtime::Event>();
  QString forced = "pending";
  [](SubscriptionSync& s, QString& out) -> QCoro::Task<> {
    co_await s.syncOfficialProfile(kPlan, false, true);
    out = "ok";
  }(sync, forced);
  ASSERT_EQ(forced, "pending");
  ASSERT_EQ(downloaded_.size(), 2u);
  EXPECT_TRUE(downloaded_[1].selectedMap.empty()) << "the download starts from the old copy";
  // Refers to the host's live list, not to the copy the download holds. The import replaces that
  // list, so this reference is not used after the gate opens and the result is looked up again.
  records::Profile& official = host_.list.at(0);
  official.selectedMap.Set("Lines", "Tokyo 2");  // a line picked
  official.currentGroupName = "Lines";
  official.unfoldSet.Insert("Lines");
  official.overrideData.enable = true;
  official.autoUpdate = false;
  // Moved while the download is held, so its stamp must be kStart plus 3600 seconds.
  clock_.advance(1h);
  std::exchange(gate_, nullptr)->set();

  ASSERT_EQ(forced, "ok");
  ASSERT_EQ(host_.list.size(), 1u);
  const records::Profile& kept = host_.list[0];
  EXPECT_EQ(kept.id, officialId);
  EXPECT_EQ(kept.selectedMap, (records::TextMap{{"Lines", "Tokyo 2"}}));
  EXPECT_EQ(kept.currentGroupName, "Lines");
  EXPECT_EQ(kept.unfoldSet, (records::TextSet{"Lines"}));
  EXPECT_TRUE(kept.overrideData.enable);
  EXPECT_FALSE(kept.autoUpdate);
  // The download's own parts.
  EXPECT_EQ(kept.label, kOfficialLabel);
  EXPECT_EQ(kept.url, "https://panel.example/api/v1/client/subscribe");
  ASSERT_TRUE(kept.lastUpdateDate);
  EXPECT_EQ(kept.lastUpdateDate->microsSinceEpoch, kStart.addSecs(3600).toMSecsSinceEpoch() * 1000);
  EXPECT_EQ(cleared_, (std::vector<std::string>{"other", "other"}));
  EXPECT_EQ(host_.currentId, officialId);
}

TEST_F(SubscriptionSyncTest, DailyCheckImportsOnceADayForTheSignedInUser) {
  LogCapture log;
  SubscriptionSync sync(Options());
  // Runs one check to its end and returns its answer. No gate is set in this test, so the task has
  // finished before the flag is read.
  auto check = [&sync] {
    bool imported = false;
    [](SubscriptionSync& s, bool& out) -> QCoro::Task<> { out = co_await s.dailyCheck(); }(
                                           sync, imported);
    return imported;
  };
  EXPECT_TRUE(check()) << "never imported";
  EXPECT_TRUE(log.lines.contains("panel: daily subscription refresh (last: never)"));
  // Exactly 24 hours after the import is not due; the single second added next makes it due.
  clock_.advance(24h);
  EXPECT_FALSE(check());
  clock_.advance(1s);
  EXPECT_TRUE(check());
  EXPECT_EQ(downloaded_.size(), 2u);

  // The clock set back before the last import: due again.
  clock_.setWall(kStart.addDays(-2));
  // The last import is stamped a day and a second after kStart and now lies in the future. This
  // import stamps the earlier time, from which the next steps count.
  EXPECT_TRUE(check());
  clock_.setWall(kStart.addDays(-2).addSecs(3600));

  // Another account on the same machine has its own day.
  host_.key = "uuid-2";
  // The new user has no refresh time of its own, but the official profile was downloaded only an
  // hour ago.
  EXPECT_FALSE(check()) << "the official profile's own download date counts too";

  // Not signed in, no plan or no user: nothing.
  clock_.advance(48h);
  for (auto change : std::vector<std::function<void()>>{
           [&] { host_.isSignedIn = false; }, [&] { host_.account->planId = 0; },
           [&] { host_.key = std::nullopt; }, [&] { host_.account = std::nullopt; }}) {
    // The copy is put back after each change, so the conditions are tested one at a time; the
    // second change also needs the account to be present.
    HostDouble saved = host_;
    change();
    EXPECT_FALSE(check());
    host_ = saved;
  }
  const size_t before = downloaded_.size();
  failures_.push_back(std::make_exception_ptr(std::runtime_error("offline")));
  EXPECT_FALSE(check());
  EXPECT_TRUE(log.lines.contains("panel: daily subscription refresh failed: offline"));
  EXPECT_EQ(downloaded_.size(), before + 1);
  EXPECT_EQ(error_, std::nullopt) << "the daily refresh is silent";
  // The clock has not moved since the failure, so it is the missing refresh record that lets this
  // check import at once.
  EXPECT_TRUE(check()) << "tried again at the next trigger";
}

}  // namespace
}  // namespace nerovik::profiles
