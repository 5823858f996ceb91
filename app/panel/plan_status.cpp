/*
 * Decides from a subscription's plan, end and traffic whether it can be used; the caller passes
 * the current time.
 */
#include "app/panel/plan_status.h"

namespace nerovik::panel {

bool isExpired(const UserSubscription& subscription, const QDateTime& now) {
  // Strictly before: a plan ending exactly now is still valid.
  return subscription.expiredAt && *subscription.expiredAt < now;
}

bool isTrafficUsedUp(const UserSubscription& subscription) {
  if (subscription.transferEnable < 1) return false;  // unlimited
  return subscription.u + subscription.d >= subscription.transferEnable;
}

bool isUsable(const UserSubscription& subscription, const QDateTime& now) {
  return subscription.planId > 0 && !isExpired(subscription, now) && !isTrafficUsedUp(subscription);
}

}  // namespace nerovik::panel
