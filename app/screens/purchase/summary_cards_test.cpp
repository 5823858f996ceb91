// The home screen's two plan cards on a manual clock, with the shell's own day and traffic
// figures: no plan, unlimited, expired, reset dates from the panel's time or its day count.
#include "app/screens/purchase/summary_cards.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/panel/json_readers.h"
#include "app/runtime/manual_clock.h"
#include "app/shell/ui_language.h"
#include "app/ui/account_figures.h"

namespace nerovik::purchase {
namespace {

constexpr std::int64_t kGb = 1024LL * 1024 * 1024;

QDateTime localAt(int year, int month, int day, int hour = 0, int minute = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

panel::UserSubscription planOf(std::int64_t transfer, std::int64_t used,
                               std::optional<QDateTime> expires) {
  panel::UserSubscription s;
  s.planId = 3;
  s.transferEnable = transfer;
  s.d = used;
  s.expiredAt = expires;
  return s;
}

QString shown(const StatCardView& card) {
  return QStringList{card.value, card.unit, QString::number(card.bar, 'f', 2), card.footer,
                     card.button}
      .join(u'|');
}

TEST(SummaryCards, TrafficAndValidityOfEachKindOfPlan) {
  shell::setUiLanguage(QStringLiteral("en"));
  const QDateTime now = localAt(2026, 3, 5, 14, 7);
  runtime::ManualClock clock(now);
  const CardFigures figures{ui::daysUntil, ui::remainingTraffic};
  const panel::Plan withReset = panel::Plan::fromJson(
      panel::Json::parse(R"({"id": 3, "month_price": 1000, "reset_price": 500})"));

  panel::UserSubscription resetsByDays = planOf(100 * kGb, 100 * kGb - 12'300'000'000 / 1, {});
  resetsByDays.hasResetDay = true;
  resetsByDays.resetDay = 5;
  resetsByDays.trafficResetAt = localAt(2026, 3, 1);  // past: the day count decides
  panel::UserSubscription resetsLaterToday =
      planOf(100 * kGb, 100 * kGb - 800 * 1024 * 1024, localAt(2026, 4, 19));
  resetsLaterToday.trafficResetAt = localAt(2026, 3, 5, 23, 0);

  const struct {
    const char* kind;
    std::optional<panel::UserSubscription> subscription;
    QString traffic;
    QString validity;
  } cases[] = {
      {"no plan", std::nullopt, "—||0.00|No plan|", "—||0.00|No plan|Buy a plan"},
      {"unlimited, no expiry", planOf(0, 5 * kGb, std::nullopt),
       "∞|Unlimited|1.00|Never|Reset traffic", "∞|No expiry|1.00|No time limit|Renew"},
      {"12.3 GB left of 100, reset in 5 days", resetsByDays,
       "11.5|/ 100 GB|0.11|Resets Mar 10|Reset traffic", "∞|No expiry|1.00|No time limit|Renew"},
      {"800 MB left, reset later today, 45 days", resetsLaterToday,
       "800|MB / 100 GB|0.01|Resets Mar 5|Reset traffic", "45|days|1.00|Expires 2026-04-19|Renew"},
      {"expired: no reset to buy", planOf(100 * kGb, 0, localAt(2026, 3, 4)),
       "100|/ 100 GB|1.00|Never|", "0|days|0.00|Expires 2026-03-04|Renew"},
      {"tomorrow 00:30 is one day", planOf(0, 0, localAt(2026, 3, 6, 0, 30)),
       "∞|Unlimited|1.00|Never|Reset traffic", "1|day|0.03|Expires 2026-03-06|Renew"},
      {"23:59 today is none", planOf(0, 0, localAt(2026, 3, 5, 23, 59)),
       "∞|Unlimited|1.00|Never|Reset traffic", "0|days|0.00|Expires 2026-03-05|Renew"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(trafficSummaryCard(c.subscription, withReset, now, figures)), c.traffic)
        << c.kind;
    EXPECT_EQ(shown(planValidityCard(c.subscription, figures)), c.validity) << c.kind;
  }
  EXPECT_TRUE(trafficSummaryCard(std::nullopt, std::nullopt, now, figures).dimmed);
  shell::setUiLanguage(QStringLiteral("zh"));
  EXPECT_EQ(formatMonthDay(QDate(2026, 3, 10)), QStringLiteral("3月10日"));
}

}  // namespace
}  // namespace nerovik::purchase
