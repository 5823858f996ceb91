#pragma once

#include <qcoro/qcorotask.h>
#include <functional>
#include <string>
#include <vector>

#include "app/runtime/clock.h"

namespace nerovik::state {

class SystemProxy;

// One named step of the exit sequence, bounded in time.
struct ExitStep {
  using Action = std::function<QCoro::Task<>()>;
  std::string name;
  runtime::Millis limit{1500};
  Action action;
};

// What the exit steps act on; an absent action or proxy makes its step do nothing.
struct ExitActions {
  SystemProxy* systemProxy = nullptr;
  ExitStep::Action destroyTray;
  ExitStep::Action setMacOSDns;
  ExitStep::Action savePreferences;
  ExitStep::Action flushCaches;
  ExitStep::Action shutdownCore;
  ExitStep::Action closeCoreClient;
};

// The steps in the order the exit sequence runs them: "stopProxy", "destroyTray",
// "setMacOSDns", "savePreferences", "flushCaches", "shutdownCore", "destroyService".
std::vector<ExitStep> exitSteps(const ExitActions& actions);

// Runs the steps one after another. A step that fails or outlasts its limit is logged as
// "exit step <name> failed: <error>" and the next one runs all the same.
QCoro::Task<> runExitSteps(std::vector<ExitStep> steps,
                           std::function<void(const std::string&)> log);

}  // namespace nerovik::state
