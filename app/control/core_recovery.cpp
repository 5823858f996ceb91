#include "app/control/core_recovery.h"

#include "app/control/app_controller.h"
#include "app/core/core_client.h"
#include "app/runtime/clock.h"
#include "app/shell/app_log.h"
#include "app/shell/ui_language.h"
#include "app/state/app_global_state.h"
#include "app/state/app_providers.h"
#include "app/state/exit_steps.h"

namespace nerovik::control {

CoreRecovery::CoreRecovery(Parts parts) : parts_(parts), supervisor_(*this) {
  parts_.client.setLossCallback([this](const QString& text) { supervisor_.onCoreLost(text); });
}

CoreRecovery::~CoreRecovery() {
  parts_.client.setLossCallback({});
}

bool CoreRecovery::isExiting() const {
  return parts_.controller.isExiting();
}

bool CoreRecovery::isConnectionOn() const {
  return parts_.providers.runTime.value().has_value() || parts_.global.isRunning();
}

QCoro::Task<> CoreRecovery::stopSystemProxy() {
  // The exit sequence's own step: bounded and logged the same way.
  state::ExitActions actions;
  actions.systemProxy = parts_.systemProxy;
  std::vector<state::ExitStep> steps = state::exitSteps(actions);
  steps.resize(1);  // "stopProxy" only
  auto stopping = state::runExitSteps(std::move(steps), [](const std::string& line) {
    shell::AppLog::log(QString::fromStdString(line));
  });
  co_await std::move(stopping);
}

void CoreRecovery::showConnectionDown() {
  parts_.global.setStartTime(std::nullopt);
  parts_.global.stopPeriodicUpdate();
  state::clearList(parts_.providers.traffics);
  parts_.providers.totalTraffic.set(
      records::Traffic::fromJson(nullptr, runtime::appClock().now().toMSecsSinceEpoch()));
  parts_.providers.runTime.set(std::optional<std::int64_t>());
}

QCoro::Task<> CoreRecovery::startCore() {
  return parts_.client.start();
}

QCoro::Task<bool> CoreRecovery::waitConnected() {
  return parts_.client.waitConnected();
}

QCoro::Task<> CoreRecovery::initCore() {
  return parts_.controller.initCore();
}

QCoro::Task<> CoreRecovery::resumeConnection() {
  return parts_.controller.updateRunningState(true);
}

QCoro::Task<> CoreRecovery::startUpdates() {
  return parts_.controller.startUpdates();
}

bool CoreRecovery::isEnglishUi() const {
  return shell::isEnglishUi();
}

void CoreRecovery::showMessage(const QString& text) {
  parts_.global.showMessage(text.toStdString());
}

}  // namespace nerovik::control
