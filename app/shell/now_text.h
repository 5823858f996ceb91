#pragma once

#include <QString>

namespace nerovik::shell {

// The app clock's local time as "2025-01-02 03:04:05.678" (three more digits when there are
// microseconds), without a zone mark: the time of an app-log entry.
QString nowText();

}  // namespace nerovik::shell
