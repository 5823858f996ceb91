/*
 * Checks the warning rule by itself, then through its two users, the desktop reminder and the Home
 * banner. Subscriptions are built around one fixed moment, so the time left and the share used are
 * exact in each case. The reminder test uses a real preferences file to span two runs, and the
 * banner test replaces the reminder with a recorder.
 */
#include "app/screens/account/plan_warnings.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "app/desktop/renew_reminder.h"
#include "app/panel/plan_dates.h"
#include "app/screens/account/plan_warning_banner.h"
#include "app/shell/ui_language.h"
#include "app/storage/preferences_file.h"
#include "platform/notifications/fake_notifier.h"

namespace nerovik::account {
namespace {

using Kind = panel::PlanWarning::Kind;

const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000);
constexpr std::int64_t kHour = 3600;
// Decimal, so that with the default total of 100 units, 80 units are exactly 80 %.
constexpr std::int64_t kGb = 1'000'000'000;

panel::UserSubscription planEnding(std::int64_t secondsLeft, std::int64_t used = 0,
                                   std::int64_t total = 100 * kGb) {
  panel::UserSubscription s;
  s.planId = 3;
  s.expiredAt = kNow.addSecs(secondsLeft);
  s.transferEnable = total;
  // Splits the usage unevenly over the two counters, so a rule that read only one of them would
  // fail: 80 units become 20 and 60. Taking the rest by subtraction keeps the sum exact when
  // `used` is not divisible by 4.
  s.u = used / 4;
  s.d = used - used / 4;
  return s;
}

struct WarningsTest : ::testing::Test {
  // The expected texts are the English ones. The language is set outside the fixture, so it is put
  // back to "zh" after each test.
  void SetUp() override { shell::setUiLanguage(QStringLiteral("en")); }
  void TearDown() override { shell::setUiLanguage(QStringLiteral("zh")); }
};

TEST_F(WarningsTest, ExpiryAndTrafficLevelsFollowTheEdges) {
  // Rows sit on both sides of the edges: 72 h warns and one second more does not, 79.99 % is
  // silent and 80 % is not. A total of 0 stands for unlimited traffic, so 500 units used give
  // nothing. The row with both problems also fixes the order, expiry first.
  const struct {
    const char* name;
    panel::UserSubscription subscription;
    std::vector<std::string> titles;
  } cases[] = {
      {"30 minutes left", planEnding(1800), {"Your plan expires within 1 h"}},
      {"23 h 50 min left", planEnding(23 * kHour + 50 * 60), {"Your plan expires within 23 h"}},
      {"25 h left", planEnding(25 * kHour), {"Your plan expires on Jan 16 (2 days left)"}},
      {"exactly 72 h left", planEnding(72 * kHour), {"Your plan expires on Jan 18 (3 days left)"}},
      {"72 h and 1 s left", planEnding(72 * kHour + 1), {}},
      {"ends now", planEnding(0), {"Your plan has expired"}},
      {"ended", planEnding(-kHour), {"Your plan has expired"}},
      {"79.99 % used", planEnding(30 * 24 * kHour, 79'990'000'000), {}},
      {"80 % used",
       planEnding(30 * 24 * kHour, 80 * kGb),
       {"80% of this period's traffic is used"}},
      {"99.9 % used",
       planEnding(30 * 24 * kHour, 99'900'000'000),
       {"99% of this period's traffic is used"}},
      {"all used", planEnding(30 * 24 * kHour, 100 * kGb), {"Traffic for this period is used up"}},
      {"over used and ending",
       planEnding(1800, 150 * kGb),
       {"Your plan expires within 1 h", "Traffic for this period is used up"}},
      {"unlimited", planEnding(30 * 24 * kHour, 500 * kGb, 0), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> titles;
    for (const auto& w : planWarningsFor(c.subscription, "u1", kNow))
      titles.push_back(w.title);
    EXPECT_EQ(titles, c.titles) << c.name;
  }
  // Expired and at twice its traffic, so only the plan id of 0 can keep the result empty.
  panel::UserSubscription noPlan = planEnding(-kHour, 200 * kGb);
  noPlan.planId = 0;
  EXPECT_TRUE(planWarningsFor(noPlan, "u1", kNow).empty());
  EXPECT_TRUE(planWarningsFor(std::nullopt, "u1", kNow).empty());
}

TEST_F(WarningsTest, KeysNameTheUserLevelAndPeriod) {
  // One second past the expiry and exactly at the limit, so both warnings are at their last level.
  panel::UserSubscription s = planEnding(-1, 100 * kGb);
  const std::string expiry = std::to_string(s.expiredAt->toMSecsSinceEpoch());
  const auto warnings = planWarningsFor(s, "u1", kNow);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].key, "u1|expired|" + expiry);
  // The superseded keys have the same user and expiry stamp and differ only in the level.
  EXPECT_EQ(warnings[0].supersedes,
            (std::vector<std::string>{"u1|expire3d|" + expiry, "u1|expire1d|" + expiry}));
  // No reset date: the period is stamped with the expiry time.
  EXPECT_EQ(warnings[1].key, "u1|trafficOut|" + expiry + "|100000000000");
  EXPECT_EQ(warnings[1].body, "Renew or reset the traffic to keep going");
  EXPECT_FALSE(isUrgentWarning(planWarningsFor(planEnding(25 * kHour), "u1", kNow)[0]));
  EXPECT_TRUE(isUrgentWarning(warnings[1]));

  // With a reset date the period stamp is that day and the message names it.
  s.hasResetDay = true;
  // With no reset time in the record, the 3 is expected to count days from today, which is how
  // `day` is built below.
  s.resetDay = 3;
  const auto reset = planWarningsFor(s, "u1", kNow)[1];
  const QDate day = kNow.toLocalTime().date().addDays(3);
  // The expiry is still set, so this also shows that the reset day takes precedence over it as the
  // stamp.
  EXPECT_EQ(reset.key, "u1|trafficOut|" +
                           std::to_string(QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch()) +
                           "|100000000000");
  EXPECT_EQ(reset.body, "Renew or reset the traffic to keep going, resets on " +
                            panel::formatMonthDay(day).toStdString());
}

TEST_F(WarningsTest, OnlyEarlyWarningsReachTheDesktopOnceAcrossRestarts) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/shared_preferences.json";
  ::platform::notifications::FakeNotifier notifier;
  // A period lived through: 3 days, 1 day, expired; traffic 80, 95, used up.
  const struct {
    // The expiry stays at 60 hours after `kNow` and only the clock moves: at 40 hours 20 are left,
    // at 61 the plan ended an hour ago.
    std::int64_t hoursLater;
    std::int64_t used;
  } timeline[] = {{0, 10 * kGb},  {0, 85 * kGb},  {40, 85 * kGb},
                  {40, 96 * kGb}, {61, 96 * kGb}, {61, 101 * kGb}};
  // Each call makes a new reminder, so whatever one run knows of the one before has to come from
  // the preferences file.
  const auto live = [&](storage::PreferencesFile* preferences) {
    desktop::RenewReminder reminder(notifier, preferences);
    for (const auto& step : timeline) {
      reminder.remind(planWarningsFor(planEnding(60 * kHour, step.used), "u1",
                                      kNow.addSecs(step.hoursLater * kHour)));
    }
  };
  {
    auto preferences = storage::PreferencesFile::open(path);
    live(preferences.get());
  }
  {
    // The first file object is gone by now, and opening the same path again stands in for a
    // restart.
    auto preferences = storage::PreferencesFile::open(path);
    live(preferences.get());  // the next start sees the same period again
  }
  std::vector<std::string> titles;
  for (const auto& shown : notifier.shown)
    titles.push_back(shown.title);
  // Four notifications from twelve calls. Steps that repeat a level add nothing, the expired and
  // used-up levels of the last steps stay off the desktop, and the second run adds none.
  EXPECT_EQ(titles, (std::vector<std::string>{
                        "Nerovik · Your plan expires on Jan 17 (3 days left)",
                        "Nerovik · 85% of this period's traffic is used",
                        "Nerovik · Your plan expires within 20 h",
                        "Nerovik · 96% of this period's traffic is used",
                    }));
}

TEST_F(WarningsTest, TheBannerHidesClosedWarningsUntilAStrongerOneAndStartsTheReminder) {
  std::vector<std::vector<std::string>> reminded;
  int plansOpened = 0;
  // Stands in for the reminder and records the keys of each call, so both the number of calls and
  // their contents can be checked.
  PlanWarningBannerModel banner({[&](const std::vector<panel::PlanWarning>& warnings) {
                                   std::vector<std::string> keys;
                                   for (const auto& w : warnings)
                                     keys.push_back(w.key);
                                   reminded.push_back(keys);
                                 },
                                 [&] { ++plansOpened; }, [] { return kNow; }});
  const auto titles = [&] {
    std::vector<QString> out;
    for (const QVariant& row : banner.warnings())
      out.push_back(row.toMap()["title"].toString());
    return out;
  };
  banner.setAccount(planEnding(60 * kHour, 85 * kGb), "");
  EXPECT_EQ(titles(), (std::vector<QString>{"Your plan expires on Jan 17 (3 days left)",
                                            "85% of this period's traffic is used"}));
  EXPECT_FALSE(banner.urgent());
  EXPECT_TRUE(reminded.empty());  // no user key: the desktop is left alone

  // The record equals the one before and only the user key is new, so this call starts no
  // reminder. The single one counted below comes from `shown()`.
  banner.setAccount(planEnding(60 * kHour, 85 * kGb), "u1");
  banner.shown();
  EXPECT_EQ(reminded.size(), 1u);  // the first frame; the same record starts nothing more
  banner.dismiss();
  EXPECT_TRUE(titles().empty());
  // More traffic used makes this a changed record, which starts the second reminder. The 95 %
  // level has a key that was not closed and appears, while the three-day warning keeps its closed
  // key and stays hidden.
  banner.setAccount(planEnding(60 * kHour, 96 * kGb), "u1");
  EXPECT_EQ(titles(), std::vector<QString>{"96% of this period's traffic is used"});
  EXPECT_TRUE(banner.urgent());
  // The first row is now the traffic warning, as the closed expiry row no longer comes before it.
  EXPECT_EQ(banner.warnings()[0].toMap()["icon"], "data_usage");
  ASSERT_EQ(reminded.size(), 2u);
  EXPECT_EQ(reminded[1].size(), 2u);  // the reminder gets every warning, closed or not
  banner.renew();
  EXPECT_EQ(plansOpened, 1);
}

}  // namespace
}  // namespace nerovik::account
