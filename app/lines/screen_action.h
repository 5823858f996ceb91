#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

namespace nerovik::lines {

// Runs an action a screen started and nobody awaits; a failure is logged as `label` +
// " failed: " + the error instead of being lost with the task.
QCoro::Task<void> runScreenAction(QCoro::Task<void> action, QString label);

}  // namespace nerovik::lines
