/*
 * Builds the Lines header's texts in Chinese or English from a line count, an update text and an
 * optional traffic reset. The title and the narrow summary are filled first and do not depend on
 * the reset; without one the function returns early with a bare count as the subtitle. With one,
 * the date is worded once by monthDayText and serves both the wide subtitle and the narrow reset
 * line.
 */
#include "app/lines/lines_header.h"

#include <array>

namespace nerovik::lines {

QString monthDayText(const QDate& date, bool english) {
  if (!english)
    return QString::number(date.month()) + QStringLiteral("月") + QString::number(date.day()) +
           QStringLiteral("日");
  // Fixed English abbreviations: the system locale must not decide them.
  static const std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // QDate counts months from 1 and the array from 0, so March, month 3, reads index 2. The date
  // must be valid: an invalid one has month 0, which has no entry.
  return QString::fromLatin1(months[static_cast<std::size_t>(date.month() - 1)]) + ' ' +
         QString::number(date.day());
}

LinesHeaderTexts linesHeaderTexts(std::size_t lineCount, const QString& updatedText,
                                  const std::optional<TrafficReset>& reset, bool english) {
  const QString n = QString::number(lineCount);
  LinesHeaderTexts texts;
  texts.title = english ? QStringLiteral("Lines") : QStringLiteral("线路");
  texts.narrowSummary =
      english ? n + QStringLiteral(" lines · ") + updatedText
              : QStringLiteral("共 ") + n + QStringLiteral(" 条线路 · ") + updatedText;
  if (!reset) {
    texts.wideSubtitle = english ? n + QStringLiteral(" lines")
                                 : QStringLiteral("共 ") + n + QStringLiteral(" 条线路");
    return texts;
  }
  const QString date = monthDayText(reset->date, english);
  const QString days = QString::number(reset->daysLeft);
  if (english) {
    texts.wideSubtitle = n + QStringLiteral(" lines · traffic resets ") + date +
                         QStringLiteral(", ") + days + QStringLiteral(" days left");
    texts.narrowReset = QStringLiteral("Traffic resets ") + date + QStringLiteral(" · ") + days +
                        QStringLiteral(" days left");
  } else {
    texts.wideSubtitle = QStringLiteral("共 ") + n + QStringLiteral(" 条线路 · 流量 ") + date +
                         QStringLiteral("重置，还有 ") + days + QStringLiteral(" 天");
    texts.narrowReset = QStringLiteral("流量 ") + date + QStringLiteral("重置 · 还有 ") + days +
                        QStringLiteral(" 天");
  }
  return texts;
}

}  // namespace nerovik::lines
