#include "common/strfmt/duration.h"

#include <cstdint>

namespace tarsel {
namespace {

// "<whole>.<fraction>" with `digits` fraction digits, trailing zeros (and a bare point) dropped.
std::string Decimal(uint64_t value, int digits) {
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i)
    scale *= 10;
  std::string out = std::to_string(value / scale);
  uint64_t fraction = value % scale;
  if (fraction == 0) return out;
  std::string tail(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i) {
    tail[static_cast<size_t>(i)] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  while (tail.back() == '0')
    tail.pop_back();
  return out + "." + tail;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  const int64_t ns = d.count();
  if (ns == 0) return "0s";
  // The magnitude as unsigned, so that the most negative value has one too.
  const uint64_t u = ns < 0 ? ~static_cast<uint64_t>(ns) + 1 : static_cast<uint64_t>(ns);
  const std::string sign = ns < 0 ? "-" : "";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + Decimal(u, 3) + "µs";
  if (u < 1000000000) return sign + Decimal(u, 6) + "ms";
  const uint64_t whole_seconds = u / 1000000000;
  const std::string seconds = Decimal(whole_seconds % 60 * 1000000000 + u % 1000000000, 9) + "s";
  const uint64_t minutes = whole_seconds / 60 % 60;
  const uint64_t hours = whole_seconds / 3600;
  if (hours > 0)
    return sign + std::to_string(hours) + "h" + std::to_string(minutes) + "m" + seconds;
  if (minutes > 0) return sign + std::to_string(minutes) + "m" + seconds;
  return sign + seconds;
}

}  // namespace tarsel
