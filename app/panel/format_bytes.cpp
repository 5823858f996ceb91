/*
 * Scales a byte count to a short number and its unit by repeated division.
 */
#include "app/panel/format_bytes.h"

#include <array>

namespace nerovik::panel {

ByteAmount formatBytes(std::int64_t bytes) {
  static const std::array<QString, 5> units{QStringLiteral("B"), QStringLiteral("KB"),
                                            QStringLiteral("MB"), QStringLiteral("GB"),
                                            QStringLiteral("TB")};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 1000000 is divided once: 976.6 is below 1000, so it shows as "977" KB.
  while (value >= 1000 && unit < units.size() - 1) {
    value /= 1024;
    ++unit;
  }
  const int decimals = value < 100 && unit > 0 ? 1 : 0;
  return {QString::number(value, 'f', decimals), units[unit]};
}

}  // namespace nerovik::panel
