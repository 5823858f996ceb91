#pragma once
// The account figures live with the panel records, shared with the account screens.
#include "app/panel/account_figures.h"

namespace nerovik::ui {

using panel::daysUntil;
using panel::remainingTraffic;

}  // namespace nerovik::ui
