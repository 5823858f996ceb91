#pragma once

#include <QDateTime>
#include <cstdint>

#include "app/panel/panel_records.h"

namespace nerovik::panel {

// Bytes left of the plan's traffic: 0 without a plan volume, never below 0 or above the volume.
std::int64_t remainingTraffic(const panel::UserSubscription& subscription);
// Whole calendar days from today to `date` (local midnights); 0 for today and the past.
std::int64_t daysUntil(const QDateTime& date);

}  // namespace nerovik::panel
