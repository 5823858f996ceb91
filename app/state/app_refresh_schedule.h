#pragma once

#include <chrono>
#include <memory>

#include "app/runtime/timer.h"
#include "app/state/map_geometry.h"
#include "app/state/refresh_operations.h"
#include "app/state/startup_signal.h"
#include "app/state/subscription.h"

namespace nerovik::state {

// The work the signed-in home route starts when it is first shown and ends when it goes: the
// start-up sequence that restores the sign-in state and fires the start-up signal, the silent
// update check on every new bootstrap configuration, and two periodic refreshes on the app
// clock: panel data every 15 minutes (then the lists and the daily subscription check over the
// refreshed data), the bootstrap configuration every 10 minutes. The ages lie a minute under
// the periods, so a tick does not skip a refresh that is just short of due.
class AppRefreshSchedule {
 public:
  static constexpr runtime::Millis kPanelPeriod{std::chrono::seconds(900)};
  static constexpr std::chrono::seconds kPanelMaxAge{840};
  static constexpr runtime::Millis kConfigPeriod{std::chrono::seconds(600)};
  static constexpr std::chrono::seconds kConfigMaxAge{540};
  // Back in the foreground the user looks at the data at once: younger ages are enough.
  static constexpr std::chrono::seconds kResumedPanelMaxAge{180};
  static constexpr std::chrono::seconds kResumedConfigMaxAge{120};

  AppRefreshSchedule(PanelOperations& panel, RemoteConfigOperations& remoteConfig,
                     UpdateOperations& updates, StartupSignal& startup = startupReady(),
                     MapGeometryLoader& map = MapGeometryLoader::shared());
  // Ends the schedule when it is still running.
  ~AppRefreshSchedule();
  AppRefreshSchedule(const AppRefreshSchedule&) = delete;
  AppRefreshSchedule& operator=(const AppRefreshSchedule&) = delete;

  // Called once, after the route's first frame.
  void start();
  // Cancels both timers and the configuration subscription; a start-up sequence still under
  // way finishes without running the checks that need the route.
  void end();
  bool running() const { return shared_->running; }
  // The application came back to the foreground: the panel data when 3 minutes old (then the
  // lists and the daily subscription check), the bootstrap configuration when 2 minutes old.
  // Nothing while the schedule is not running.
  void resumed();

 private:
  // What the start-up sequence may still reach after the schedule is gone.
  struct Shared {
    PanelOperations& panel;
    UpdateOperations& updates;
    StartupSignal& startup;
    bool running = false;
  };
  static QCoro::Task<> startUp(std::shared_ptr<Shared> shared);
  static void silentUpdateCheck(const std::shared_ptr<Shared>& shared);
  // The panel data when stale, then the lists and the daily subscription check over it.
  static QCoro::Task<> refreshPanelThenLists(std::shared_ptr<Shared> shared,
                                             std::chrono::seconds maxAge);
  void panelTick();
  void configTick();

  RemoteConfigOperations& remoteConfig_;
  MapGeometryLoader& map_;
  std::shared_ptr<Shared> shared_;
  runtime::Timer panelTimer_;
  runtime::Timer configTimer_;
  Subscription configDelivered_;
};

}  // namespace nerovik::state
