#include "app/shell/iso_time.h"

namespace nerovik::shell {

// QDateTime keeps milliseconds only, so the microsecond digits never appear.
QString LocalIsoText(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

}  // namespace nerovik::shell
