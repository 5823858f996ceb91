#include "app/state/app_global_state.h"

#include <QCoreApplication>
#include <QThread>
#include <stdexcept>

#include "app/runtime/clock.h"
#include "app/shell/app_log.h"
#include "app/state/common_messages.h"

#ifndef NEROVIK_EXPECTED_CORE_DIGEST
#define NEROVIK_EXPECTED_CORE_DIGEST ""
#endif

namespace nerovik::state {

AppGlobalState& AppGlobalState::instance() {
  static AppGlobalState state;
  return state;
}

AppGlobalState::~AppGlobalState() {
  if (appLogEnabled_) shell::AppLog::setEntrySink({});
}

void AppGlobalState::init(int osVersion) {
  coreDigest_ = NEROVIK_EXPECTED_CORE_DIGEST;
  isPre_ = false;
  setAppState(std::make_shared<const AppState>(AppState::Initial(osVersion)));
}

const std::shared_ptr<const AppState>& AppGlobalState::appState() const {
  if (!appState_) throw std::logic_error("AppGlobalState.appState read before init");
  if (!pendingFields_.empty()) {
    auto next = std::make_shared<AppState>(*appState_);
    for (const auto& pending : pendingFields_)
      pending.second(*next);
    pendingFields_.clear();
    appState_ = std::move(next);
  }
  return appState_;
}

void AppGlobalState::setAppState(std::shared_ptr<const AppState> state) {
  pendingFields_.clear();  // the whole record replaces what its fields were waiting for
  appState_ = std::move(state);
}

void AppGlobalState::setAppStateField(const void* field, std::function<void(AppState&)> assign) {
  if (!appState_) throw std::logic_error("AppGlobalState.appState changed before init");
  std::erase_if(pendingFields_, [field](const auto& pending) { return pending.first == field; });
  pendingFields_.emplace_back(field, std::move(assign));
}

const std::shared_ptr<const records::Config>& AppGlobalState::config() const {
  if (!config_) throw std::logic_error("AppGlobalState.config read before it was loaded");
  return config_;
}

void AppGlobalState::setConfig(std::shared_ptr<const records::Config> config) {
  config_ = std::move(config);
}

const PackageInfo& AppGlobalState::packageInfo() const {
  if (!packageInfo_) throw std::logic_error("AppGlobalState.packageInfo read before it was loaded");
  return *packageInfo_;
}

bool AppGlobalState::isRunning() const {
  return startTime_ && *startTime_ <= runtime::appClock().now();
}

void AppGlobalState::setAppController(std::shared_ptr<AppController> controller) {
  appController_ = std::move(controller);
  appLogEnabled_ = true;
  shell::AppLog::setEntrySink([this](const records::Log& entry) {
    // Lines logged on a worker thread join the list on the GUI thread, which owns the state.
    auto* app = QCoreApplication::instance();
    if (app && QThread::currentThread() != app->thread()) {
      QMetaObject::invokeMethod(
          app, [this, entry] { appendLog(entry); }, Qt::QueuedConnection);
      return;
    }
    appendLog(entry);
  });
}

void AppGlobalState::appendLog(const records::Log& entry) {
  if (logAppender_) {
    logAppender_(entry);
    return;
  }
  if (!appState_) return;
  auto next = std::make_shared<AppState>(*appState());
  next->logs = next->logs.Add(entry);
  setAppState(std::move(next));
}

void AppGlobalState::setLogAppender(std::function<void(const records::Log&)> appender) {
  logAppender_ = std::move(appender);
}

void AppGlobalState::startPeriodicUpdate(std::optional<std::vector<UpdateTask>> tasks) {
  if (tasks) updateTasks_ = std::move(*tasks);
  if (updateTimer_.isActive()) return;  // the running timer picks up the new list
  const auto generation = updateGeneration_.advance();
  updateTimer_.startRepeating(kUpdateInterval, [this, generation] { runUpdateTasks(generation); });
  runUpdateTasks(generation);
}

void AppGlobalState::stopPeriodicUpdate() {
  updateGeneration_.advance();
  updateTimer_.stop();
}

QCoro::Task<> AppGlobalState::runUpdateTasks(runtime::Generation::Token generation) {
  if (passRunningFor_ == generation) co_return;
  passRunningFor_ = generation;
  ++passesRunning_;
  // A copy: the list may be replaced while this pass awaits.
  const auto tasks = updateTasks_;
  for (const auto& task : tasks) {
    if (!updateGeneration_.isCurrent(generation)) break;
    try {
      co_await task();
    } catch (const std::exception& e) {
      shell::AppLog::log(QStringLiteral("update task error: ") + QString::fromUtf8(e.what()));
      break;
    }
  }
  --passesRunning_;
  if (passRunningFor_ == generation) passRunningFor_.reset();
}

void AppGlobalState::showMessage(const std::string& text) {
  if (text.empty() || !messageHost_) return;
  messageHost_->show(text);
}

}  // namespace nerovik::state
