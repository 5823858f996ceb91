#include "app/lines/latency.h"

namespace nerovik::lines {

LineHealth lineHealthOf(OptionalDelay delay) {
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

QString relativeTimeText(const QDateTime& measured, const QDateTime& now, bool chinese) {
  const qint64 seconds = measured.secsTo(now);
  if (seconds < 60) return chinese ? QStringLiteral("刚刚") : QStringLiteral("just now");
  if (seconds < 3600)
    return QString::number(seconds / 60) +
           (chinese ? QStringLiteral(" 分钟前") : QStringLiteral(" min ago"));
  if (seconds >= 86400)
    return QString::number(seconds / 86400) +
           (chinese ? QStringLiteral(" 天前") : QStringLiteral(" d ago"));
  return QString::number(seconds / 3600) +
         (chinese ? QStringLiteral(" 小时前") : QStringLiteral(" h ago"));
}

}  // namespace nerovik::lines
