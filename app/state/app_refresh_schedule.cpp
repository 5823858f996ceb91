/*
 * Runs the refresh work of the home route as coroutines that nobody awaits: they start at once and
 * go on by themselves, so their failures end in the log. What they need after a suspension sits in
 * a shared block that they co-own, and its `running` flag tells them whether the route is still
 * there. Timers and the configuration subscription feed the same few functions, and end() clears
 * the flag before it cancels them.
 */
#include "app/state/app_refresh_schedule.h"

#include <QString>
#include <exception>

#include "app/shell/app_log.h"

namespace nerovik::state {

namespace {

// Runs a refresh whose failure is only logged, after `failurePrefix`: the schedule goes on.
QCoro::Task<> withFailureLogged(QString failurePrefix, QCoro::Task<> task) {
  // Callers drop the returned task, so an exception that left this coroutine would go unnoticed.
  // The await has to be inside the try, because that is where the task's failure is rethrown.
  try {
    co_await std::move(task);
  } catch (const std::exception& failure) {
    shell::AppLog::log(failurePrefix + QString::fromUtf8(failure.what()));
  }
}

QCoro::Task<> loadMapGeometry(MapGeometryLoader* map) {
  auto task = map->load();
  co_await std::move(task);
}

}  // namespace

AppRefreshSchedule::AppRefreshSchedule(PanelOperations& panel, RemoteConfigOperations& remoteConfig,
                                       UpdateOperations& updates, StartupSignal& startup,
                                       MapGeometryLoader& map)
    : remoteConfig_(remoteConfig),
      map_(map),
      shared_(std::make_shared<Shared>(Shared{panel, updates, startup})) {}

AppRefreshSchedule::~AppRefreshSchedule() {
  end();
}

void AppRefreshSchedule::start() {
  if (shared_->running) return;
  // Set before startUp, which runs inside this call up to its first suspension and skips its
  // checks when the flag is false.
  shared_->running = true;
  withFailureLogged(QStringLiteral("map geometry failed: "), loadMapGeometry(&map_));
  startUp(shared_);
  configDelivered_ =
      remoteConfig_.onConfigDelivered([shared = shared_] { silentUpdateCheck(shared); });
  panelTimer_.startRepeating(kPanelPeriod, [this] { panelTick(); });
  configTimer_.startRepeating(kConfigPeriod, [this] { configTick(); });
}

void AppRefreshSchedule::end() {
  if (!shared_->running) return;
  shared_->running = false;
  panelTimer_.stop();
  configTimer_.stop();
  configDelivered_.cancel();
}

QCoro::Task<> AppRefreshSchedule::startUp(std::shared_ptr<Shared> shared) {
  // Installed before the first await, so it is in place when start() returns. The weak pointer
  // keeps the stored callback from extending the life of the shared block.
  shared->updates.setSilentUpdateCheck([weak = std::weak_ptr<Shared>(shared)] {
    if (auto alive = weak.lock()) silentUpdateCheck(alive);
  });
  auto restore =
      withFailureLogged(QStringLiteral("restore sign-in failed: "), shared->panel.restoreSignIn());
  co_await std::move(restore);
  if (shared->running) {
    // Not shown to the user: a silent check says nothing about its outcome.
    auto check = withFailureLogged(QStringLiteral("silent update check failed: "),
                                   shared->updates.checkForUpdateSilently());
    co_await std::move(check);
  }
  // Also when the check was skipped or failed: waiters must not wait for a check that never comes.
  shared->startup.markReady();
  // Asked again because end() may have run during the check. True marks the start-up call; the
  // refreshes after a panel update pass false.
  if (shared->running)
    withFailureLogged(QStringLiteral("panel: daily subscription refresh: "),
                      shared->updates.dailySubscriptionRefresh(true));
}

void AppRefreshSchedule::silentUpdateCheck(const std::shared_ptr<Shared>& shared) {
  if (!shared->running) return;
  withFailureLogged(QStringLiteral("silent update check failed: "),
                    shared->updates.checkForUpdateSilently());
}

void AppRefreshSchedule::resumed() {
  if (!shared_->running) return;
  // Returns at the first suspension, so the configuration refresh below does not wait for the
  // panel's answer.
  refreshPanelThenLists(shared_, kResumedPanelMaxAge);
  withFailureLogged(QStringLiteral("remote config refresh failed: "),
                    remoteConfig_.refreshIfOlderThan(kResumedConfigMaxAge));
}

void AppRefreshSchedule::panelTick() {
  refreshPanelThenLists(shared_, kPanelMaxAge);
}

QCoro::Task<> AppRefreshSchedule::refreshPanelThenLists(std::shared_ptr<Shared> shared,
                                                        std::chrono::seconds maxAge) {
  // A failed refresh is logged and the lists and the daily check still follow, over the data
  // already held.
  try {
    auto refresh = shared->panel.refreshIfStale(maxAge);
    co_await std::move(refresh);
  } catch (const std::exception& failure) {
    shell::AppLog::log(QStringLiteral("panel refresh failed: ") +
                       QString::fromUtf8(failure.what()));
  }
  // The daily check reads the subscription the refresh just brought: one that changed its token
  // or lost its plan must not be downloaded as it was.
  if (!shared->running) co_return;
  shared->panel.refreshPanelLists();
  withFailureLogged(QStringLiteral("panel: daily subscription refresh: "),
                    shared->updates.dailySubscriptionRefresh(false));
}

// Needs no check of `running`, since end() stops the timer that calls it.
void AppRefreshSchedule::configTick() {
  withFailureLogged(QStringLiteral("remote config refresh failed: "),
                    remoteConfig_.refreshIfOlderThan(kConfigMaxAge));
}

}  // namespace nerovik::state
