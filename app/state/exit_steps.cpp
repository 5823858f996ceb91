/*
 * Builds the exit sequence and runs it with a time limit on each step. exitSteps replaces an
 * absent proxy or action with a task that finishes at once, so runExitSteps can call each step
 * without a null check. A throw or a time-out comes back from withTimeout as an unanswered result,
 * which is logged before the loop goes on.
 */
#include "app/state/exit_steps.h"

#include "app/runtime/with_timeout.h"
#include "app/state/system_proxy.h"

namespace nerovik::state {
namespace {

QCoro::Task<> stopSystemProxy(SystemProxy* proxy) {
  co_await proxy->stop();
}

QCoro::Task<> nothing() {
  co_return;
}

ExitStep::Action orNothing(const ExitStep::Action& action) {
  if (action) return action;
  return [] { return nothing(); };
}

// withTimeout needs a value to race with.
QCoro::Task<bool> runToEnd(ExitStep::Action action) {
  // An exception leaves here before the value is returned. The by-value action keeps its captures
  // alive for a step that ends after its limit.
  co_await action();
  co_return true;
}

}  // namespace

std::vector<ExitStep> exitSteps(const ExitActions& actions) {
  ExitStep::Action stopProxy = [] { return nothing(); };
  if (auto* proxy = actions.systemProxy) stopProxy = [proxy] { return stopSystemProxy(proxy); };
  return {
      {"stopProxy", runtime::Millis(1500), stopProxy},
      {"destroyTray", runtime::Millis(500), orNothing(actions.destroyTray)},
      {"setMacOSDns", runtime::Millis(1500), orNothing(actions.setMacOSDns)},
      {"savePreferences", runtime::Millis(1500), orNothing(actions.savePreferences)},
      {"flushCaches", runtime::Millis(1500), orNothing(actions.flushCaches)},
      {"shutdownCore", runtime::Millis(1500), orNothing(actions.shutdownCore)},
      {"destroyService", runtime::Millis(1500), orNothing(actions.closeCoreClient)},
  };
}

QCoro::Task<> runExitSteps(std::vector<ExitStep> steps,
                           std::function<void(const std::string&)> log) {
  for (const auto& step : steps) {
    const auto result = co_await runtime::withTimeout(runToEnd(step.action), step.limit, false);
    if (!result.answered())
      log("exit step " + step.name + " failed: " + result.error.toStdString());
  }
}

}  // namespace nerovik::state
