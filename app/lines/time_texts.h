#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace nerovik::lines {

// How long ago a cached delay was measured: "刚刚" / "just now" below a minute, then whole
// minutes, hours below a day, then days. Chinese only for a Chinese interface.
QString relativeTimeText(const QDateTime& measured, const QDateTime& now, bool chinese);

// When the subscription was last updated: "未更新" / "Not updated" without a date, "刚刚更新" /
// "Updated just now" within a minute, the time ("HH:mm") on today's date, else the day ("MM-dd").
QString lastUpdateText(const std::optional<QDateTime>& updated, const QDateTime& now, bool english);

}  // namespace nerovik::lines
