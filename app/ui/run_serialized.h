#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <memory>

#include "app/runtime/serial_chain.h"

namespace nerovik::ui {

// The one app-wide chain of runSerialized.
runtime::SerialChain& appSerialChain();

// Runs `action` after every action handed in before it, on the GUI thread. A failing action fails
// its own result only; the next one still runs. The update check uses it so that two update
// dialogs never overlap.
template <class T>
QCoro::Task<T> runSerialized(std::function<QCoro::Task<T>()> action) {
  return appSerialChain().run(std::move(action));
}

}  // namespace nerovik::ui
