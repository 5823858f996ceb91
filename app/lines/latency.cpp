/*
 * Turns a delay into a health, a text and colours through pure functions that share one reading of
 * none, zero and negative values. Those special values are tested before the numeric bands.
 */
#include "app/lines/latency.h"

namespace nerovik::lines {

LineHealth lineHealthOf(OptionalDelay delay) {
  // The empty test must come first, since dereferencing an empty optional is undefined. Zero must
  // be caught before the 400 test, or a line under test would count as good.
  if (!delay || *delay == 0) return LineHealth::unknown;
  if (*delay < 0) return LineHealth::down;
  return *delay < 400 ? LineHealth::good : LineHealth::busy;
}

QString healthText(LineHealth health, bool english) {
  switch (health) {
    case LineHealth::good:
      return english ? QStringLiteral("Good") : QStringLiteral("畅通");
    case LineHealth::busy:
      return english ? QStringLiteral("Busy") : QStringLiteral("繁忙");
    case LineHealth::down:
      return english ? QStringLiteral("Down") : QStringLiteral("维护");
    case LineHealth::unknown:
      break;
  }
  return english ? QStringLiteral("Untested") : QStringLiteral("待测");
}

QColor latencyColor(OptionalDelay delay, const LatencyPalette& palette) {
  if (!delay || *delay == 0) return palette.muted;
  if (*delay < 0) return palette.danger;
  if (*delay < 90) return kLatencyGreen;
  if (*delay < 300) return kLatencyAmber;
  return palette.danger;
}

QColor healthColor(LineHealth health, const LatencyPalette& palette) {
  switch (health) {
    case LineHealth::good:
      return kLatencyGreen;
    case LineHealth::busy:
      return kLatencyAmber;
    // Down is muted here while latencyColor gives the danger colour for the same delay: at -1 the
    // two differ.
    case LineHealth::down:
    case LineHealth::unknown:
      break;
  }
  return palette.muted;
}

LatencyText latencyText(OptionalDelay delay, bool english) {
  if (!delay) return {QStringLiteral("—"), {}};
  if (*delay == 0) return {QStringLiteral("…"), {}};
  if (*delay < 0) return {english ? QStringLiteral("Timeout") : QStringLiteral("超时"), {}};
  return {QString::number(*delay), QStringLiteral("ms")};
}

}  // namespace nerovik::lines
