/*
 * Checks the account page's figures and row values against fixed inputs, with the interface in
 * English so that expected texts can be written out. A manual clock at local noon supplies the
 * times, and planOf builds plans relative to it. One test runs a table of plans through both the
 * figures and the plan line; the other changes one set of reminders step by step, so the order of
 * its checks matters.
 */
#include "app/screens/account/me_page_figures.h"

#include <gtest/gtest.h>

#include "app/runtime/manual_clock.h"
#include "app/screens/account/qstring_printer_for_tests.h"
#include "app/shell/ui_language.h"

namespace nerovik::account {
namespace {

struct MePageTest : ::testing::Test {
  void SetUp() override { shell::setUiLanguage(QStringLiteral("en")); }
  // The interface language outlives a test, so it is set to "zh" again for whatever runs next.
  void TearDown() override { shell::setUiLanguage(QStringLiteral("zh")); }
  // Noon, local time.
  runtime::ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0))};
};

// All usage goes into u while d keeps its default. The device limit is left alone too, and the row
// test sets it later.
panel::UserSubscription planOf(std::int64_t total, std::int64_t used,
                               std::optional<QDateTime> expiry) {
  panel::UserSubscription s;
  s.planId = 2;
  s.planName = "Pro";
  s.transferEnable = total;
  s.u = used;
  s.expiredAt = expiry;
  return s;
}

// Joins value and unit as "1.0|KB", with "-" for no unit, so one comparison covers both and a
// missing unit differs from an empty one.
std::vector<QString> statTexts(const std::vector<AccountStat>& stats) {
  std::vector<QString> texts;
  for (const auto& stat : stats)
    texts.push_back(stat.value + u'|' + stat.unit.value_or("-"));
  return texts;
}

TEST_F(MePageTest, FiguresAndPlanLine) {
  panel::PanelUser user;
  user.balance = 12.345;
  const QDateTime today = clock.now();
  // Covers the edges: an expiry an hour ago still gives 0 days, one 12 hours and 5 minutes ahead
  // but past midnight gives 1, and one a week ago stays at 0. Usage of 4096 out of 2048 leaves 0
  // B, not a negative amount.
  const struct {
    const char* name;
    std::optional<panel::UserSubscription> subscription;
    std::vector<QString> stats;
    QString plan;
  } cases[] = {
      {"no plan", std::nullopt, {"¥12.35|-", "—|-", "—|-"}, "No plan"},
      {"plan 0",
       [] {
         // The volume is valid here, so it is the plan id alone that turns the figures into
         // dashes.
         auto s = planOf(100, 0, {});
         s.planId = 0;
         return s;
       }(),
       {"¥12.35|-", "—|-", "—|-"},
       "No plan"},
      {"unlimited, no end",
       planOf(0, 500, std::nullopt),
       {"¥12.35|-", "∞|-", "∞|-"},
       "Pro plan · Valid indefinitely"},
      {"earlier today",
       planOf(2048, 1024, today.addSecs(-3600)),
       {"¥12.35|-", "1.0|KB", "0|days"},
       "Pro plan · expires Mar 10, 2026"},
      {"tomorrow just after midnight",
       planOf(2048, 4096, QDateTime(QDate(2026, 3, 11), QTime(0, 5))),
       {"¥12.35|-", "0|B", "1|days"},
       "Pro plan · expires Mar 11, 2026"},
      {"last week",
       planOf(2048, 0, today.addDays(-7)),
       {"¥12.35|-", "2.0|KB", "0|days"},
       "Pro plan · expires Mar 3, 2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statTexts(accountStats(user, c.subscription)), c.stats) << c.name;
    EXPECT_EQ(planLine(c.subscription), c.plan) << c.name;
  }
  EXPECT_EQ(statTexts(accountStats(std::nullopt, std::nullopt))[0], "¥0.00|-");
}

TEST_F(MePageTest, RowValues) {
  const QDateTime now = clock.now();
  panel::UserReminders reminders;
  // Before the user info arrives the device and reminder rows show nothing.
  EXPECT_EQ(devicesRowValue(planOf(100, 0, {}), reminders), std::nullopt);
  EXPECT_EQ(remindersRowValue(reminders), std::nullopt);
  reminders.loaded = true;
  reminders.aliveIp = 2;
  // Used up exactly, 100 of 100, and live for three days; the next-period checks below rely on
  // both.
  auto plan = planOf(100, 100, now.addDays(3));
  EXPECT_EQ(devicesRowValue(plan, reminders), QStringLiteral("2"));
  plan.deviceLimit = 3;
  EXPECT_EQ(devicesRowValue(plan, reminders), QStringLiteral("2 / 3"));
  EXPECT_EQ(devicesRowValue(std::nullopt, reminders), std::nullopt);
  EXPECT_EQ(remindersRowValue(reminders), QStringLiteral("Off"));
  // One of the two reminders is enough for "On".
  reminders.remindTraffic = true;
  EXPECT_EQ(remindersRowValue(reminders), QStringLiteral("On"));

  // The next period: allowed, live, with a volume, exactly used up.
  EXPECT_FALSE(canStartNewPeriod(plan, reminders, now));
  reminders.allowNewPeriod = true;
  EXPECT_TRUE(canStartNewPeriod(plan, reminders, now));
  // Each of these three breaks a single condition: one byte left, expired a second ago, and no
  // volume to use up.
  EXPECT_FALSE(canStartNewPeriod(planOf(100, 99, now.addDays(3)), reminders, now));
  EXPECT_FALSE(canStartNewPeriod(planOf(100, 100, now.addSecs(-1)), reminders, now));
  EXPECT_FALSE(canStartNewPeriod(planOf(0, 100, now.addDays(3)), reminders, now));

  EXPECT_EQ(inviteRowHighlight(20), QStringLiteral("20% back per order"));
  EXPECT_EQ(inviteRowHighlight(12.5), QStringLiteral("12.5% back per order"));
  EXPECT_EQ(inviteRowHighlight(std::nullopt), std::nullopt);

  EXPECT_EQ(languageChoice("en-US", "zh"), "en");
  EXPECT_EQ(languageChoice("", "en"), "en");
  // The stored setting beats the English interface here, and the unknown "fr" below falls to "zh"
  // rather than to the interface language.
  EXPECT_EQ(languageChoice("zh_CN", "en"), "zh");
  EXPECT_EQ(languageChoice("fr", "en"), "zh");
}

}  // namespace
}  // namespace nerovik::account
