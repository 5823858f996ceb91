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
  // Calendar days: across a clock change two midnights are 23 or 25 hours apart.
  const std::int64_t days =
      runtime::appClock().now().toLocalTime().date().daysTo(date.toLocalTime().date());
  return std::max<std::int64_t>(days, 0);
}

}  // namespace nerovik::panel
