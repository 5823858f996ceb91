#include "app/records/enums.h"

#include <array>

namespace nerovik::records {

std::string PanelKey(PlanPeriod period) {
  static const std::array<const char*, 8> keys = {
      "month_price",    "quarter_price",    "half_year_price", "year_price",
      "two_year_price", "three_year_price", "onetime_price",   "reset_price"};
  return keys.at(static_cast<size_t>(period));
}

int MonthCount(PlanPeriod period) {
  static const std::array<int, 8> months = {1, 3, 6, 12, 24, 36, 0, 0};
  return months.at(static_cast<size_t>(period));
}

}  // namespace nerovik::records
