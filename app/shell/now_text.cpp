#include "app/shell/now_text.h"

#include "app/records/values.h"
#include "app/runtime/clock.h"

namespace nerovik::shell {

QString nowText() {
  const records::DateTime now{runtime::appClock().now().toMSecsSinceEpoch() * 1000, false};
  return QString::fromStdString(now.ToText());
}

}  // namespace nerovik::shell
