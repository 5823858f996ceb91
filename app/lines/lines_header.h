#pragma once

#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

namespace nerovik::lines {

// A date as the header names the traffic reset: "Mar 5" in English, "3月5日" in Chinese.
QString monthDayText(const QDate& date, bool english);

// The next traffic reset of the subscription and the whole days until it.
struct TrafficReset {
  QDate date;
  std::int64_t daysLeft = 0;
};

// The Lines page header's texts.
struct LinesHeaderTexts {
  QString title;          // "线路" / "Lines"
  QString wideSubtitle;   // the count, with the reset when one is known
  QString narrowSummary;  // the count and when the subscription was updated
  QString narrowReset;    // the reset on a line of its own; empty without one
};
LinesHeaderTexts linesHeaderTexts(std::size_t lineCount, const QString& updatedText,
                                  const std::optional<TrafficReset>& reset, bool english);

}  // namespace nerovik::lines
