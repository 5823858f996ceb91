#pragma once
// The warnings before the plan expires and while the period's traffic runs out: one rule for the
// home banner and the desktop reminder.
#include <QDateTime>
#include <optional>
#include <string>
#include <vector>

#include "app/panel/panel_records.h"
#include "app/panel/plan_warning.h"

namespace nerovik::account {

// The level's name as it appears in warning keys ("expire3d", ...).
std::string renewLevelName(panel::PlanWarning::Kind kind);
// None, one or two warnings for the subscription at `now`, an expiry warning before a traffic
// warning. Keys are "<user key>|<level>|<expiry ms>" and
// "<user key>|<level>|<period stamp>|<transfer_enable>", so a new period gets new keys.
std::vector<panel::PlanWarning> planWarningsFor(
    const std::optional<panel::UserSubscription>& subscription, const std::string& userKey,
    const QDateTime& now);
// Everything but the three-day and the 80 % warnings.
bool isUrgentWarning(const panel::PlanWarning& warning);

}  // namespace nerovik::account
