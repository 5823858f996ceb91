/*
 * Formats amounts of money as text, working on whole cents or tenths so that the digits come from
 * integer arithmetic.
 */
#include "app/panel/money.h"

#include <cmath>
#include <cstdlib>

namespace nerovik::panel {

std::int64_t roundHalfAway(double value) {
  return static_cast<std::int64_t>(std::llround(value));
}

QString formatMoney(std::int64_t cents, bool forcedDecimals) {
  // The sign is kept apart because -50 / 100 is 0 and would lose it; -50 gives "-0.50".
  const QString sign = cents < 0 ? QStringLiteral("-") : QString();
  const std::int64_t magnitude = std::llabs(cents);
  const QString whole = QString::number(magnitude / 100);
  if (!forcedDecimals && magnitude % 100 == 0) return sign + whole;
  return sign + whole + u'.' + QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

QString formatOneDecimal(double value) {
  // Tenths counted as an integer, so that 12.25 does not depend on how it is stored.
  const std::int64_t tenths = roundHalfAway(value * 10);
  // Taken after rounding, so -0.04 gives "0" and not "-0".
  const QString sign = tenths < 0 ? QStringLiteral("-") : QString();
  const std::int64_t magnitude = std::llabs(tenths);
  QString text = sign + QString::number(magnitude / 10);
  if (magnitude % 10 != 0) text += u'.' + QString::number(magnitude % 10);
  return text;
}

QString formatPerMonth(std::int64_t cents, int months) {
  const double yuan = static_cast<double>(cents) / 100.0;
  // Below one month the amount is not divided, which also avoids dividing by zero. 10000 cents
  // over 12 months give "8.3".
  return formatOneDecimal(months >= 1 ? yuan / months : yuan);
}

}  // namespace nerovik::panel
