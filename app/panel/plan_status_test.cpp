/*
 * Checks the expiry, traffic and usability tests together on one table, so each row also shows how
 * the first two feed the third. The rows sit on the boundaries, where a wrong comparison would
 * show.
 */
#include "app/panel/plan_status.h"

#include <gtest/gtest.h>

namespace nerovik::panel {
namespace {

TEST(PlanStatus, ExpiryTrafficAndUsability) {
  // A fixed moment keeps the rows a second before and after it exact.
  const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
  struct Case {
    const char* title;
    std::int64_t planId;
    std::optional<QDateTime> expiredAt;
    std::int64_t transferEnable, u, d;
    bool expired, usedUp, usable;
  };
  // 499 + 500 leaves one byte of 1000, while 500 + 500 uses it up. The "no plan" row is neither
  // expired nor used up, so its plan id alone must make it unusable.
  const std::vector<Case> cases = {
      {"plan without end or volume", 3, std::nullopt, 0, 500, 500, false, false, true},
      {"ends in a second", 3, now.addSecs(1), 1000, 0, 0, false, false, true},
      {"ended a second ago", 3, now.addSecs(-1), 1000, 0, 0, true, false, false},
      {"ends right now", 3, now, 1000, 0, 0, false, false, true},
      {"one byte left", 3, std::nullopt, 1000, 499, 500, false, false, true},
      {"volume reached", 3, std::nullopt, 1000, 500, 500, false, true, false},
      {"volume passed", 3, std::nullopt, 1000, 900, 500, false, true, false},
      {"negative volume is unlimited", 3, std::nullopt, -1, 900, 500, false, false, true},
      {"volume of one byte used", 3, std::nullopt, 1, 1, 0, false, true, false},
      {"no plan", 0, std::nullopt, 0, 0, 0, false, false, false},
      {"negative plan id, expired", -2, now.addDays(-3), 0, 0, 0, true, false, false},
  };
  for (const auto& c : cases) {
    // A fresh record for each row, so no value carries over.
    UserSubscription subscription;
    subscription.planId = c.planId;
    subscription.expiredAt = c.expiredAt;
    subscription.transferEnable = c.transferEnable;
    subscription.u = c.u;
    subscription.d = c.d;
    EXPECT_EQ(isExpired(subscription, now), c.expired) << c.title;
    EXPECT_EQ(isTrafficUsedUp(subscription), c.usedUp) << c.title;
    EXPECT_EQ(isUsable(subscription, now), c.usable) << c.title;
  }
}

}  // namespace
}  // namespace nerovik::panel
