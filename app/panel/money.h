#pragma once

#include <QString>
#include <cstdint>

namespace nerovik::panel {

// Amounts are integer cents everywhere; these are the only places they turn into yuan texts.

// Rounds to a whole number, halves away from zero.
std::int64_t roundHalfAway(double value);
// "20.50"; without forced decimals a whole amount has none ("20"). No currency sign.
QString formatMoney(std::int64_t cents, bool forcedDecimals = false);
// One decimal place, a trailing ".0" dropped: 12.5 -> "12.5", 12.0 -> "12", 8.333 -> "8.3".
QString formatOneDecimal(double value);
// What `cents` for `months` months come to per month, in yuan with one decimal; a count below
// 1 gives the amount itself.
QString formatPerMonth(std::int64_t cents, int months);

}  // namespace nerovik::panel
