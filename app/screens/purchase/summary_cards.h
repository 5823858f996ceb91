#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/panel/panel_records.h"
#include "app/panel/plan_dates.h"

namespace nerovik::purchase {

using panel::computeNextResetDate;
using panel::formatMonthDay;

// One summary card at the bottom of the home screen.
struct StatCardView {
  enum class Action { none, resetTraffic, renew, buy };
  QString icon;
  QString label;
  QString value;
  QString unit;
  bool dimmed = false;
  // 0 to 1.
  double bar = 0;
  QString footer;
  QString button;
  Action action = Action::none;
  bool operator==(const StatCardView&) const = default;
};

// The account figures both cards take from the shell (days to a date and traffic left).
struct CardFigures {
  std::function<std::int64_t(const QDateTime&)> daysUntil;
  std::function<std::int64_t(const panel::UserSubscription&)> remainingTraffic;
};

// Traffic left this period, when it resets, and a traffic reset to buy when the current plan
// sells one and has not expired.
StatCardView trafficSummaryCard(const std::optional<panel::UserSubscription>& subscription,
                                const std::optional<panel::Plan>& currentPlan, const QDateTime& now,
                                const CardFigures& figures);
// Days left and the expiry date, with renewing or buying.
StatCardView planValidityCard(const std::optional<panel::UserSubscription>& subscription,
                              const CardFigures& figures);

}  // namespace nerovik::purchase
