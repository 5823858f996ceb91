#pragma once

#include <functional>

#include "app/control/app_update_operations.h"
#include "app/control/remote_config_refresh.h"
#include "app/control/session_panel_operations.h"
#include "app/state/app_refresh_schedule.h"

namespace nerovik::control {

class AppServices;

// The app-level refresh schedule over the running app's services: the panel session and its
// lists, the bootstrap configuration, the official subscription and the Me page's update
// check. Made once the home route shows; start() after its first frame, end() when it goes,
// resumed() each time the application comes back to the foreground.
class AppRefreshWiring {
 public:
  // `silentCheck`: the update check over the held configuration, without messages.
  AppRefreshWiring(AppServices& services, std::function<void()> silentCheck);
  AppRefreshWiring(const AppRefreshWiring&) = delete;
  AppRefreshWiring& operator=(const AppRefreshWiring&) = delete;

  void start() { schedule_.start(); }
  void end() { schedule_.end(); }
  // The application came back to the foreground.
  void resumed() { schedule_.resumed(); }
  bool running() const { return schedule_.running(); }
  // What the route gate starts after its first frame and ends with itself.
  state::AppRefreshSchedule& schedule() { return schedule_; }

 private:
  SessionPanelOperations panel_;
  RemoteConfigRefresh remoteConfig_;
  AppUpdateOperations updates_;
  // Last: it ends before the operations it uses go.
  state::AppRefreshSchedule schedule_;
};

}  // namespace nerovik::control
