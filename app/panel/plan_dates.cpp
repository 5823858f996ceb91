/*
 * Finds the day of the next traffic reset and formats dates for the Chinese or English UI. The
 * calculation works on local calendar days, not on moments.
 */
#include "app/panel/plan_dates.h"

#include <QLocale>

#include "app/shell/ui_language.h"

namespace nerovik::panel {

std::optional<QDate> computeNextResetDate(const std::optional<QDateTime>& resetAt,
                                          const QDateTime& now,
                                          std::optional<std::int64_t> daysToReset) {
  const QDate today = now.toLocalTime().date();
  if (resetAt && resetAt->isValid()) {
    const QDate resetDay = resetAt->toLocalTime().date();
    // A reset earlier today still counts as today. One from a past day falls through to the
    // countdown: on March 10, a reset time of March 1 with 5 days left gives March 15.
    if (resetDay >= today) return resetDay;
  }
  // 0 days means today; a negative count is ignored.
  if (daysToReset && *daysToReset >= 0) return today.addDays(*daysToReset);
  return std::nullopt;
}

QString formatMonthDay(const QDate& date) {
  // The month name comes from a fixed English locale, so it follows the UI language and not the
  // system's.
  if (shell::isEnglishUi())
    return QLocale(QLocale::English).monthName(date.month(), QLocale::ShortFormat) + u' ' +
           QString::number(date.day());
  return QString::number(date.month()) + QStringLiteral("月") + QString::number(date.day()) +
         QStringLiteral("日");
}

QString formatLongDate(const QDate& date) {
  if (shell::isEnglishUi())
    return QLocale(QLocale::English).monthName(date.month(), QLocale::ShortFormat) + u' ' +
           QString::number(date.day()) + QStringLiteral(", ") + QString::number(date.year());
  return QString::number(date.year()) + QStringLiteral(" 年 ") + QString::number(date.month()) +
         QStringLiteral(" 月 ") + QString::number(date.day()) + QStringLiteral(" 日");
}

}  // namespace nerovik::panel
