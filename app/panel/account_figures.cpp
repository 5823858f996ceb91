#include "app/panel/account_figures.h"

#include <algorithm>

#include "app/runtime/clock.h"

namespace nerovik::panel {

std::int64_t remainingTraffic(const panel::UserSubscription& subscription) {
  const std::int64_t total = subscription.transferEnable;
  if (total < 1) return 0;
  return std::clamp<std::int64_t>(total - subscription.u - subscription.d, 0, total);
}

std::int64_t daysUntil(const QDateTime& date) {
  const QDateTime target(date.toLocalTime().date(), QTime(0, 0));
  const QDateTime today(runtime::appClock().now().toLocalTime().date(), QTime(0, 0));
  // Midnights differ by 23 or 25 hours across a clock change: truncation still counts days.
  const std::int64_t days = today.msecsTo(target) / 86'400'000;
  return std::max<std::int64_t>(days, 0);
}

}  // namespace nerovik::panel
