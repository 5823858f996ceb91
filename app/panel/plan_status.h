#pragma once

#include <QDateTime>

#include "app/panel/panel_records.h"

namespace nerovik::panel {

// The three tests on a plan that decide whether the account may connect.

// The plan has an end and it lies before `now`.
bool isExpired(const UserSubscription& subscription, const QDateTime& now);
// The plan has a traffic volume (1 byte or more) and upload plus download reached it.
bool isTrafficUsedUp(const UserSubscription& subscription);
// A plan (id above 0), not expired, with traffic left.
bool isUsable(const UserSubscription& subscription, const QDateTime& now);

}  // namespace nerovik::panel
