// The activation page after a payment on the test clock: when the account shows the purchase,
// how a run ends, and retries.
#include "app/screens/purchase/paid_activation.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "app/runtime/manual_clock.h"

namespace nerovik::purchase {
namespace {

panel::UserSubscription subscriptionWith(std::int64_t planId, std::int64_t used, std::int64_t limit,
                                         std::optional<qint64> expiry) {
  panel::UserSubscription s;
  s.planId = planId;
  s.planName = QStringLiteral("P") + QString::number(planId);
  s.u = used;
  s.transferEnable = limit;
  if (expiry) s.expiredAt = QDateTime::fromSecsSinceEpoch(*expiry);
  return s;
}

TEST(PaidActivation, WhenTheSubscriptionShowsThePurchase) {
  using Sub = std::optional<panel::UserSubscription>;
  const Sub before = subscriptionWith(3, 500, 1000, 100);
  const struct {
    const char* name;
    Sub current;
    Sub previous;
    const char* period;
    std::int64_t planId;
    bool shown;
  } cases[] = {
      {"no subscription", {}, before, "month_price", 3, false},
      {"top-up", subscriptionWith(3, 500, 1000, 100), before, "deposit", 0, true},
      {"nothing named", subscriptionWith(3, 500, 1000, 100), before, "", 0, true},
      {"first plan", subscriptionWith(5, 0, 1000, 200), {}, "month_price", 5, true},
      {"first plan, still another", subscriptionWith(3, 0, 1000, 200), {}, "month_price", 5, false},
      {"reset, traffic dropped", subscriptionWith(3, 0, 1000, 100), before, "reset_price", 3, true},
      {"reset, traffic not dropped", subscriptionWith(3, 500, 1000, 100), before, "reset_price", 3,
       false},
      {"reset from 0, same limit", subscriptionWith(3, 0, 1000, 100),
       subscriptionWith(3, 0, 1000, 100), "reset_price", 3, false},
      {"reset from 0, new limit", subscriptionWith(3, 0, 2000, 100),
       subscriptionWith(3, 0, 1000, 100), "reset_price", 3, true},
      {"renewal, later expiry", subscriptionWith(3, 500, 1000, 200), before, "month_price", 3,
       true},
      {"renewal, same expiry", subscriptionWith(3, 500, 1000, 100), before, "month_price", 3,
       false},
      {"plan 5 while the panel says 3", subscriptionWith(3, 500, 1000, 900), before, "year_price",
       5, false},
      {"another plan", subscriptionWith(5, 500, 1000, 100), before, "year_price", 5, true},
      {"no expiry now, one before", subscriptionWith(3, 500, 1000, {}), before, "month_price", 3,
       true},
      {"no expiry either, less used", subscriptionWith(3, 100, 1000, {}),
       subscriptionWith(3, 500, 1000, {}), "month_price", 3, true},
      {"no expiry either, same", subscriptionWith(3, 500, 1000, {}),
       subscriptionWith(3, 500, 1000, {}), "month_price", 3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(subscriptionReflectsPurchase(c.current, c.previous, QString::fromLatin1(c.period),
                                           c.planId),
              c.shown)
        << c.name;
}

class PaidActivationRun : public ::testing::Test {
 protected:
  std::unique_ptr<PaidActivationState> open(QString tradeNo, QString period, std::int64_t planId) {
    PaidActivationState::Services services;
    services.orderStatus = [this](QString) -> QCoro::Task<std::int64_t> {
      ++statusChecks;
      co_return statuses.empty() ? 0 : statuses.front();
    };
    services.refreshPanel = [this]() -> QCoro::Task<> {
      ++panelRefreshes;
      if (panelFails) throw std::runtime_error("Cannot reach the server");
      co_return;
    };
    services.currentSubscription = [this] { return current; };
    services.refreshSubscription = [this]() -> QCoro::Task<> {
      ++subscriptionRefreshes;
      co_return;
    };
    return std::make_unique<PaidActivationState>(tradeNo, previous, planId, period, services);
  }
  // Moves the clock through all the pauses of a run.
  void runOut() {
    for (int i = 0; i < PaidActivationState::kChecks; ++i)
      clock.advance(PaidActivationState::kPollInterval);
  }

  runtime::ManualClock clock;
  std::optional<panel::UserSubscription> previous = subscriptionWith(3, 500, 1000, 100);
  std::optional<panel::UserSubscription> current = subscriptionWith(3, 500, 1000, 100);
  std::deque<std::int64_t> statuses;
  bool panelFails = false;
  int statusChecks = 0;
  int panelRefreshes = 0;
  int subscriptionRefreshes = 0;
};

TEST_F(PaidActivationRun, EightChecksWithoutThePlanEndInProvisioning) {
  auto page = open(QStringLiteral("T1"), QStringLiteral("month_price"), 3);
  page->refresh();
  EXPECT_EQ(page->phase(), PaidActivationState::Phase::checking);
  EXPECT_EQ(panelRefreshes, 1);
  clock.advance(std::chrono::milliseconds(2499));
  EXPECT_EQ(panelRefreshes, 1);
  runOut();
  EXPECT_EQ(statusChecks, 8);
  EXPECT_EQ(panelRefreshes, 8);
  EXPECT_EQ(page->phase(), PaidActivationState::Phase::provisioning);
  EXPECT_TRUE(page->retryShown());
  EXPECT_EQ(subscriptionRefreshes, 0);
}

TEST_F(PaidActivationRun, ACompletedOrderOrAVisiblePlanEndsTheRunActive) {
  statuses = {3};
  auto paid = open(QStringLiteral("T1"), QStringLiteral("month_price"), 3);
  paid->refresh();
  EXPECT_EQ(paid->phase(), PaidActivationState::Phase::active);
  EXPECT_FALSE(paid->retryShown());
  EXPECT_EQ(subscriptionRefreshes, 1);

  // A top-up without a trade number: the first successful panel refresh shows it.
  statuses.clear();
  auto topUp = open(QString(), QStringLiteral("deposit"), 0);
  topUp->refresh();
  EXPECT_EQ(topUp->phase(), PaidActivationState::Phase::active);
  EXPECT_EQ(statusChecks, 1);
}

TEST_F(PaidActivationRun, AFailingPanelEndsFailedWithItsTextAndRetryStartsOver) {
  panelFails = true;
  auto page = open(QStringLiteral("T1"), QStringLiteral("month_price"), 3);
  page->refresh();
  runOut();
  EXPECT_EQ(page->phase(), PaidActivationState::Phase::failed);
  ASSERT_TRUE(page->errorText());

  // A retry while a run waits: the older run stops changing the page.
  panelFails = false;
  page->refresh();
  clock.advance(PaidActivationState::kPollInterval);
  const int before = panelRefreshes;
  current = subscriptionWith(3, 500, 1000, 999);
  page->refresh();
  EXPECT_EQ(page->phase(), PaidActivationState::Phase::active);
  EXPECT_FALSE(page->errorText());
  runOut();
  EXPECT_EQ(panelRefreshes, before + 1);
  EXPECT_EQ(page->phase(), PaidActivationState::Phase::active);
}

}  // namespace
}  // namespace nerovik::purchase
