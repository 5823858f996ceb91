/*
 * Checks the account figures and the text scale against tables and fixed dates. daysUntil takes
 * only the end date, so each date case keeps a ManualClock alive in its scope to fix the present.
 */
#include "app/ui/account_figures.h"

#include <gtest/gtest.h>

#include <ctime>

#include "app/runtime/manual_clock.h"
#include "app/ui/text_scale.h"

#include "app/records/settings_parts.h"

namespace nerovik::ui {
namespace {

TEST(AccountFiguresTest, RemainingTraffic) {
  const struct {
    std::int64_t total, up, down, expected;
  } cases[] = {
      {0, 0, 0, 0}, {100, 30, 20, 50}, {100, 80, 40, 0}, {100, -30, -5, 100}, {-5, 0, 0, 0},
  };
  // The used traffic is up plus down: 100 - 30 - 20 leaves 50, and 80 + 40 passes the total and
  // gives 0 instead of -20. Negative counters take nothing off and add nothing, and a negative
  // total gives 0.
  for (const auto& c : cases) {
    panel::UserSubscription s;
    s.transferEnable = c.total;
    s.u = c.up;
    s.d = c.down;
    EXPECT_EQ(remainingTraffic(s), c.expected) << c.total << " " << c.up << " " << c.down;
  }
}

TEST(AccountFiguresTest, DaysUntilCountsCalendarDays) {
  // Late in the evening, hours and calendar days part: 00:01 is 91 minutes away and counts as 1,
  // and 23:59 of that day is over 25 hours away and still counts as 1.
  runtime::ManualClock clock(QDateTime(QDate(2026, 3, 10), QTime(22, 30)));
  EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 3, 10), QTime(23, 59))), 0);
  EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 3, 11), QTime(0, 1))), 1);
  EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 3, 11), QTime(23, 59))), 1);
  EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 3, 9), QTime(12, 0))), 0);
  EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 4, 10), QTime(12, 0))), 31);
}

TEST(AccountFiguresTest, DaysUntilAcrossAClockChange) {
  // Berlin's clocks go forward on 29 March 2026: that day has 23 hours.
  const QByteArray zone = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  // The C library takes up the changed variable here, so this comes before any date is built.
  tzset();
  {
    runtime::ManualClock clock(QDateTime(QDate(2026, 3, 20), QTime(12, 0)));
    // From midnight to midnight these dates are 239 hours apart, which whole division by 24 would
    // make 9.
    EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 3, 30), QTime(0, 30))), 10);
    EXPECT_EQ(daysUntil(QDateTime(QDate(2026, 3, 29), QTime(23, 0))), 9);
  }
  // An unset variable differs from an empty one, and later tests share this environment, so the
  // former state is put back exactly.
  if (zone.isNull())
    qunsetenv("TZ");
  else
    qputenv("TZ", zone);
  tzset();
}

TEST(TextScaleTest, ClampedScaleAndTopInset) {
  EXPECT_DOUBLE_EQ(effectiveTextScale(true, 2.0, 1.0), 1.4);
  EXPECT_DOUBLE_EQ(effectiveTextScale(true, 0.5, 1.0), 0.8);
  EXPECT_DOUBLE_EQ(effectiveTextScale(true, 1.1, 1.5), 1.1);
  EXPECT_DOUBLE_EQ(effectiveTextScale(false, 1.1, 1.5), 1.4);  // a system scale of 150 %
  EXPECT_DOUBLE_EQ(effectiveTextScale(false, 1.1, 1.25), 1.25);
  // The limit is 30 % of the height, here 180. An inset above it falls to 20, not to the limit.
  EXPECT_DOUBLE_EQ(cappedTopInset(200, 600), 20);
  EXPECT_DOUBLE_EQ(cappedTopInset(180, 600), 180);  // exactly 30 % stays
}

TEST(TextScaleTest, StoredSettingAsTheScreensReadIt) {
  using records::Json;
  const struct {
    Json enable;
    Json scale;
    double system;
    double expected;
  } cases[] = {
      {true, 2.0, 1.0, 1.4},  // the user's, clamped above
      {true, 0.5, 1.0, 0.8},  // and below
      {true, 1.4, 1.0, 1.4},  // both bounds reachable
      {true, 0.8, 1.0, 0.8},
      {true, 1, 1.0, 1.0},     // an integer is a number too
      {false, 2.0, 1.5, 1.4},  // off: the system's 150 %, clamped
      {false, 2.0, 1.25, 1.25},
      {"true", 2.0, 1.0, 1.0},  // a text is not the flag: the system's
      {1, 2.0, 1.0, 1.0},       // nor is a number
      {true, "2.0", 1.0, 1.0},  // a text is not a factor: the default 1.0
      {true, Json::array({1.2}), 0.5, 1.0},
      {true, nullptr, 1.0, 1.0},
  };
  // The fields take any JSON value, so wrong types reach the function as stored. The array case
  // has a system scale of 0.5 to show that a bad factor gives 1.0 and not the system's scale.
  for (const auto& c : cases) {
    records::TextScale setting;
    setting.enable = c.enable;
    setting.scale = c.scale;
    EXPECT_DOUBLE_EQ(textScaleSetting(setting, c.system), c.expected)
        << c.enable.dump() << " " << c.scale.dump() << " " << c.system;
  }
}

}  // namespace
}  // namespace nerovik::ui
