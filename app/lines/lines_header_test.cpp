/*
 * Checks the header texts in both languages, with and without a traffic reset. Most checks compare
 * whole strings, so a changed separator or space fails as well.
 */
#include "app/lines/lines_header.h"

#include <gtest/gtest.h>

namespace nerovik::lines {
namespace {

TEST(LinesHeaderTest, CountUpdateAndTrafficReset) {
  // The days left are passed in and not worked out from the date, so 12 holds on whatever day the
  // test runs.
  const TrafficReset reset{QDate(2026, 3, 5), 12};
  const auto chinese = linesHeaderTexts(50, "09:30 更新", reset, false);
  EXPECT_EQ(chinese.title, "线路");
  EXPECT_EQ(chinese.wideSubtitle, "共 50 条线路 · 流量 3月5日重置，还有 12 天");
  EXPECT_EQ(chinese.narrowSummary, "共 50 条线路 · 09:30 更新");
  EXPECT_EQ(chinese.narrowReset, "流量 3月5日重置 · 还有 12 天");

  const auto english = linesHeaderTexts(50, "Updated 09:30", reset, true);
  EXPECT_EQ(english.title, "Lines");
  EXPECT_EQ(english.wideSubtitle, "50 lines · traffic resets Mar 5, 12 days left");
  EXPECT_EQ(english.narrowSummary, "50 lines · Updated 09:30");
  EXPECT_EQ(english.narrowReset, "Traffic resets Mar 5 · 12 days left");

  const auto withoutReset = linesHeaderTexts(1, "未更新", std::nullopt, false);
  EXPECT_EQ(withoutReset.wideSubtitle, "共 1 条线路");
  EXPECT_TRUE(withoutReset.narrowReset.isEmpty());
  EXPECT_EQ(linesHeaderTexts(3, "Not updated", std::nullopt, true).wideSubtitle, "3 lines");
}

// December and January read the two ends of the month table, index 11 and index 0.
TEST(LinesHeaderTest, MonthDayTextHasNoLeadingZeros) {
  EXPECT_EQ(monthDayText(QDate(2026, 12, 31), true), "Dec 31");
  EXPECT_EQ(monthDayText(QDate(2026, 1, 9), true), "Jan 9");
  EXPECT_EQ(monthDayText(QDate(2026, 1, 9), false), "1月9日");
}

}  // namespace
}  // namespace nerovik::lines
