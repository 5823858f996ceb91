#pragma once
// Dates of the user's plan period, shared by the summary cards and the plan warnings.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace nerovik::panel {

// The next traffic reset: the panel's reset time when its date is today or later; else today
// plus the days the panel counts down, when it sent them; else none. `now` is local time.
std::optional<QDate> computeNextResetDate(const std::optional<QDateTime>& resetAt,
                                          const QDateTime& now,
                                          std::optional<std::int64_t> daysToReset);
// "Mar 5" / "3月5日".
QString formatMonthDay(const QDate& date);
// "Jan 5, 2026" / "2026 年 1 月 5 日".
QString formatLongDate(const QDate& date);

}  // namespace nerovik::panel
