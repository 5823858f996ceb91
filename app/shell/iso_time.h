#pragma once

#include <QDateTime>
#include <QString>

namespace nerovik::shell {

// A local time as "2025-01-02T03:04:05.678": date, "T", time with milliseconds, no zone.
QString LocalIsoText(const QDateTime& time);

}  // namespace nerovik::shell
