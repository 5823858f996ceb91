#include "app/lines/time_texts.h"

namespace nerovik::lines {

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

QString lastUpdateText(const std::optional<QDateTime>& updated, const QDateTime& now,
                       bool english) {
  if (!updated) return english ? QStringLiteral("Not updated") : QStringLiteral("未更新");
  if (updated->msecsTo(now) < 60'000)
    return english ? QStringLiteral("Updated just now") : QStringLiteral("刚刚更新");
  const QDateTime local = updated->toLocalTime();
  const QString when = local.date() == now.toLocalTime().date()
                           ? local.toString(QStringLiteral("HH:mm"))
                           : local.toString(QStringLiteral("MM-dd"));
  return english ? QStringLiteral("Updated ") + when : when + QStringLiteral(" 更新");
}

}  // namespace nerovik::lines
