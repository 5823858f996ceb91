#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/records/settings.h"
#include "app/runtime/generation.h"
#include "app/runtime/timer.h"
#include "app/state/app_state.h"

namespace nerovik::state {

class AppController;
class CommonMessages;

// The application's name, version text and build number.
struct PackageInfo {
  std::string appName;
  std::string version;
  std::string buildNumber;
};

// The one process-wide holder of the current settings and runtime records and of the handles
// that code outside the interface (app log, core client, start-up, tray, exit) reads at any
// moment without subscribing. The providers start from it and write every change back into it.
// Lives on the GUI thread only.
class AppGlobalState {
 public:
  // One asynchronous step of the periodic update; a failure ends that pass.
  using UpdateTask = std::function<QCoro::Task<void>()>;
  static constexpr runtime::Millis kUpdateInterval{1000};

  static AppGlobalState& instance();
  AppGlobalState() = default;
  ~AppGlobalState();
  AppGlobalState(const AppGlobalState&) = delete;
  AppGlobalState& operator=(const AppGlobalState&) = delete;

  // Called once at start-up with the operating system's major version: sets the expected core
  // digest, leaves the pre-release state and builds the first runtime record. The settings,
  // package information and user agent are then loaded by the preferences store.
  void init(int osVersion);

  bool serviceMode() const { return serviceMode_; }
  void setServiceMode() { serviceMode_ = true; }
  void clearServiceMode() { serviceMode_ = false; }
  bool isPre() const { return isPre_; }
  const std::string& coreDigest() const { return coreDigest_; }

  // The records; reading one before it was set is a programming error and throws.
  const std::shared_ptr<const AppState>& appState() const;
  void setAppState(std::shared_ptr<const AppState> state);
  // Replaces one field of the runtime record; `field` names who changes it (a later change under
  // the same name replaces an earlier one). The copy of the record is made when it is next read, so
  // a burst of changes (a status tick, a flood of log lines) copies it once instead of once per
  // change: with a large profile's groups and delays in it, one copy takes milliseconds.
  void setAppStateField(const void* field, std::function<void(AppState&)> assign);
  const std::shared_ptr<const records::Config>& config() const;
  void setConfig(std::shared_ptr<const records::Config> config);
  const PackageInfo& packageInfo() const;
  void setPackageInfo(PackageInfo info) { packageInfo_ = std::move(info); }
  const std::optional<std::string>& clientUserAgent() const { return clientUserAgent_; }
  void setClientUserAgent(std::optional<std::string> agent) { clientUserAgent_ = std::move(agent); }

  // Start of the current connection; running while it is set and not in the future.
  const std::optional<QDateTime>& startTime() const { return startTime_; }
  void setStartTime(std::optional<QDateTime> time) { startTime_ = std::move(time); }
  bool isRunning() const;

  // Setting the controller also lets app log lines reach the logs list from then on.
  const std::shared_ptr<AppController>& appController() const { return appController_; }
  void setAppController(std::shared_ptr<AppController> controller);
  bool appLogEnabled() const { return appLogEnabled_; }
  // Adds one entry to the logs list: through `appender` when the providers installed one (so
  // watchers are told at once), else straight into the runtime record.
  void appendLog(const records::Log& entry);
  void setLogAppender(std::function<void(const records::Log&)> appender);

  // The periodic status update while a connection is on: a pass every second runs the tasks one
  // after another; a tick that finds the previous pass of the same start still busy is dropped.
  // A pass left over from before a stop (still waiting for a lost core) holds back no pass of
  // the next start: it ends at its next task.
  void startPeriodicUpdate(std::optional<std::vector<UpdateTask>> tasks = std::nullopt);
  void stopPeriodicUpdate();
  QCoro::Task<> runUpdateTasks(runtime::Generation::Token generation);
  bool updateTimerActive() const { return updateTimer_.isActive(); }
  bool updateRunning() const { return passesRunning_ > 0; }
  runtime::Generation::Token updateGeneration() const { return updateGeneration_.current(); }

  // Transient messages go to the message area while one is shown (its owner registers it).
  void setMessageHost(CommonMessages* host) { messageHost_ = host; }
  void showMessage(const std::string& text);

 private:
  bool serviceMode_ = false;
  runtime::Timer updateTimer_;
  runtime::Generation updateGeneration_;
  std::optional<runtime::Generation::Token> passRunningFor_;
  int passesRunning_ = 0;
  std::shared_ptr<const records::Config> config_;
  // Mutable: reading the record applies the field changes that wait for it.
  mutable std::shared_ptr<const AppState> appState_;
  // In the order of their last change, so that of two changes of one field the later one is
  // applied last, also when they come from two notifiers.
  mutable std::vector<std::pair<const void*, std::function<void(AppState&)>>> pendingFields_;
  bool isPre_ = true;
  std::string coreDigest_;
  std::optional<PackageInfo> packageInfo_;
  std::optional<QDateTime> startTime_;
  std::vector<UpdateTask> updateTasks_;
  CommonMessages* messageHost_ = nullptr;
  std::shared_ptr<AppController> appController_;
  bool appLogEnabled_ = false;
  std::optional<std::string> clientUserAgent_;
  std::function<void(const records::Log&)> logAppender_;
};

}  // namespace nerovik::state
