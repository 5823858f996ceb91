/*
 * Drives the coupon state by hand, playing the page's part: begin a check, test the answer for
 * staleness, apply it, finish. The tests cover which edits keep a result, what makes an answer
 * stale and when a new period needs a new check. No request is sent, so the answers are applied
 * directly.
 */
#include "app/screens/purchase/coupon_check.h"

#include <gtest/gtest.h>

namespace nerovik::ui {
namespace {

struct Page {
  int rebuilds = 0;
  // The callback holds this object's address, so a Page is used where it was created and not
  // copied.
  CouponCheckState state{"month_price", [this] { ++rebuilds; }};
};

TEST(CouponCheckTest, EditingBackToTheCheckedCodeKeepsTheResult) {
  Page page;
  auto serial = page.state.beginCheck("SAVE10");
  ASSERT_TRUE(serial);
  EXPECT_TRUE(page.state.busy());
  // The field's text is trimmed before the comparison, so blanks around the code do not make the
  // answer stale.
  ASSERT_FALSE(page.state.isCheckStale(*serial, "SAVE10", "month_price", " SAVE10 "));
  page.state.applyResult(QJsonObject{{"code", "SAVE10"}}, "SAVE10");
  page.state.finishCheck(*serial);
  EXPECT_FALSE(page.state.busy());

  // A trailing blank still means the checked code, while dropping the last character does not.
  page.state.onCouponChanged("SAVE10 ");
  EXPECT_TRUE(page.state.result());
  page.state.onCouponChanged("SAVE1");
  EXPECT_FALSE(page.state.result());
  EXPECT_TRUE(page.state.code().isEmpty());
}

TEST(CouponCheckTest, AnswersOfAnEarlierCheckAreStale) {
  const struct {
    const char* name;
    bool edit;
    bool changePeriod;
    bool unmount;
  } cases[] = {
      {"code edited", true, false, false},
      {"period changed", false, true, false},
      {"page gone", false, false, true},
  };
  for (const auto& c : cases) {
    Page page;
    const auto serial = page.state.beginCheck("SAVE10");
    ASSERT_TRUE(serial);
    QString text = "SAVE10";
    if (c.edit) {
      text = "SAVE1";
      page.state.onCouponChanged(text);
      EXPECT_FALSE(page.state.busy()) << c.name;
    }
    if (c.changePeriod) {
      // No result or error yet: no new check for the new period.
      EXPECT_FALSE(page.state.selectPeriod("year_price", text)) << c.name;
    }
    if (c.unmount) page.state.setMounted(false);
    // The answer is tested with the period the check began with; in the second case only that
    // differs from the selected one.
    EXPECT_TRUE(page.state.isCheckStale(*serial, "SAVE10", "month_price", text)) << c.name;
  }
}

TEST(CouponCheckTest, PeriodChangeRechecksOnlyAfterAResultOrError) {
  Page page;
  EXPECT_FALSE(page.state.selectPeriod("year_price", "SAVE10"));
  auto serial = page.state.beginCheck("SAVE10");
  page.state.applyError(QStringLiteral("该优惠码不适用于此套餐"));
  page.state.finishCheck(*serial);
  // The error of the last check counts like a result: it may not hold for the other period.
  EXPECT_TRUE(page.state.selectPeriod("month_price", "SAVE10"));
  EXPECT_FALSE(page.state.selectPeriod("month_price", "  "));
}

TEST(CouponCheckTest, EmptyCodeClearsWithoutARequest) {
  Page page;
  auto serial = page.state.beginCheck("X");
  page.state.applyError("bad");
  page.state.finishCheck(*serial);
  const int before = page.rebuilds;
  EXPECT_FALSE(page.state.beginCheck("   "));
  EXPECT_EQ(page.rebuilds, before + 1);  // one rebuild clears all
  EXPECT_TRUE(page.state.error().isEmpty());
  EXPECT_FALSE(page.state.busy());
}

}  // namespace
}  // namespace nerovik::ui
