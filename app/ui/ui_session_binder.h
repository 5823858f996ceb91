#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/panel/panel_fwd.h"
#include "app/panel/panel_records.h"
#include "app/panel/panel_state.h"
#include "app/state/state_cell.h"

namespace nerovik::state {
class StartupSignal;
}

namespace nerovik::ui {

class ShellTabs;
class UiSession;

// Keeps the shell's session values in step with the app's state: the account from the panel
// session, the connection from the running time the controller keeps, the pending orders from
// the panel's order list. The shell stays on the splash until start-up is done; after that the
// panel's sign-in status picks the route (a status still unknown then counts as signed out).
class UiSessionBinder {
 public:
  UiSessionBinder(UiSession& session, ShellTabs& tabs);
  UiSessionBinder(const UiSessionBinder&) = delete;
  UiSessionBinder& operator=(const UiSessionBinder&) = delete;

  // Listens to the app's objects; they must outlive the binder's use (the app keeps both for
  // the whole process). `runTime` holds a value while the core runs.
  void follow(panel::PanelNotifier& panelSession, panel::PanelLists& lists,
              state::Readable<std::optional<std::int64_t>>& runTime);

  // Connected while `runTime` holds a value.
  void followRunning(state::Readable<std::optional<std::int64_t>>& runTime);
  void showPanelState(const panel::PanelState& state);
  void showRunning(bool running);
  void showOrders(const std::vector<panel::Order>& orders);
  // Leaves the splash when `signal` completes, or when it has not after its wait limit (a
  // start-up that hangs must not keep the user on the splash).
  void leaveSplashWhen(state::StartupSignal& signal);
  void startupDone();

 private:
  void showRoute();

  UiSession& session_;
  ShellTabs& tabs_;
  panel::PanelState panel_;
  bool startupDone_ = false;
  int shownStatus_ = 0;
  state::Subscription runTimeSubscription_;
};

}  // namespace nerovik::ui
