#include "app/screens/purchase/summary_cards.h"

#include <QLocale>
#include <algorithm>

#include "app/lines/format_bytes.h"
#include "app/panel/plan_status.h"
#include "app/screens/purchase/orders_page_model.h"
#include "app/shell/ui_language.h"

namespace nerovik::purchase {

using shell::pickText;

namespace {

bool hasPlan(const std::optional<panel::UserSubscription>& subscription) {
  return subscription && subscription->planId >= 1;
}

// A card with its icon and label; without a plan, a dimmed dash over "No plan".
StatCardView headedCard(bool planned, QString icon, QString label) {
  StatCardView card;
  card.icon = std::move(icon);
  card.label = std::move(label);
  if (!planned) {
    card.value = QStringLiteral("—");
    card.dimmed = true;
    card.footer = pickText(QStringLiteral("暂无套餐"), QStringLiteral("No plan"));
  }
  return card;
}

}  // namespace

StatCardView trafficSummaryCard(const std::optional<panel::UserSubscription>& subscription,
                                const std::optional<panel::Plan>& currentPlan, const QDateTime& now,
                                const CardFigures& figures) {
  StatCardView card = headedCard(
      hasPlan(subscription), QStringLiteral("bolt"),
      pickText(QStringLiteral("本月剩余流量"), QStringLiteral("Traffic left this month")));
  if (!hasPlan(subscription)) return card;
  const panel::UserSubscription& s = *subscription;
  if (s.transferEnable < 1) {
    card.value = QStringLiteral("∞");
    card.unit = pickText(QStringLiteral("流量不限"), QStringLiteral("Unlimited"));
    card.bar = 1;
  } else {
    const lines::ByteAmount left = lines::formatBytes(figures.remainingTraffic(s));
    const lines::ByteAmount total = lines::formatBytes(s.transferEnable);
    card.value = left.number;
    card.unit = left.unit == total.unit
                    ? QStringLiteral("/ ") + total.number + u' ' + total.unit
                    : left.unit + QStringLiteral(" / ") + total.number + u' ' + total.unit;
    const double used = std::clamp(static_cast<double>(s.u + s.d) / s.transferEnable, 0.0, 1.0);
    card.bar = 1 - used;
  }
  const std::optional<QDate> reset = computeNextResetDate(
      s.trafficResetAt, now, s.hasResetDay ? std::optional(s.resetDay) : std::nullopt);
  card.footer = !reset ? pickText(QStringLiteral("不重置"), QStringLiteral("Never"))
                       : pickText(formatMonthDay(*reset) + QStringLiteral("重置"),
                                  QStringLiteral("Resets ") + formatMonthDay(*reset));
  const bool sellsReset =
      currentPlan && std::any_of(currentPlan->prices.begin(), currentPlan->prices.end(),
                                 [](const panel::PlanPrice& price) {
                                   return price.period == panel::PlanPeriod::resetPrice;
                                 });
  if (sellsReset && !panel::isExpired(s, now)) {
    card.button = pickText(QStringLiteral("重置流量"), QStringLiteral("Reset traffic"));
    card.action = StatCardView::Action::resetTraffic;
  }
  return card;
}

StatCardView planValidityCard(const std::optional<panel::UserSubscription>& subscription,
                              const CardFigures& figures) {
  StatCardView card =
      headedCard(hasPlan(subscription), QStringLiteral("calendar"),
                 pickText(QStringLiteral("套餐有效期"), QStringLiteral("Plan validity")));
  if (!hasPlan(subscription)) {
    card.button = pickText(QStringLiteral("购买套餐"), QStringLiteral("Buy a plan"));
    card.action = StatCardView::Action::buy;
    return card;
  }
  card.button = pickText(QStringLiteral("续费"), QStringLiteral("Renew"));
  card.action = StatCardView::Action::renew;
  if (!subscription->expiredAt) {
    card.value = QStringLiteral("∞");
    card.unit = pickText(QStringLiteral("长期"), QStringLiteral("No expiry"));
    card.bar = 1;
    card.footer = pickText(QStringLiteral("不限时间"), QStringLiteral("No time limit"));
    return card;
  }
  const std::int64_t days = figures.daysUntil(*subscription->expiredAt);
  card.value = QString::number(days);
  card.unit =
      pickText(QStringLiteral("天"), days == 1 ? QStringLiteral("day") : QStringLiteral("days"));
  card.bar = std::clamp(static_cast<double>(days) / 31.0, 0.0, 1.0);
  card.footer = pickText(QStringLiteral("到期"), QStringLiteral("Expires")) + u' ' +
                formatDateTime(subscription->expiredAt, false);
  return card;
}

}  // namespace nerovik::purchase
