#pragma once
// The money formatters live with the panel records, shared with the account screens.
#include "app/panel/money.h"

namespace nerovik::purchase {

using panel::formatMoney;
using panel::formatOneDecimal;
using panel::formatPerMonth;
using panel::roundHalfAway;

}  // namespace nerovik::purchase
