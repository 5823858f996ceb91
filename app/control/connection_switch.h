#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "app/panel/panel_records.h"
#include "app/state/state_fwd.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::control {

// The one switch through which every screen (the home button, the tray's connect entry, a line
// chosen while disconnected) turns the connection on or off. Connecting is refused with a text
// for the user when the account's plan cannot be used or no line can be had; disconnecting is
// never refused. The first connection that passes the checks on a machine turns the system-proxy
// setting on once (state::AppActions::kSystemProxyInitializedKey records it); later ones leave
// the user's choice alone. The system proxy itself is not touched here: it follows the running
// state.
class ConnectionSwitch {
 public:
  struct Parts {
    state::AppProviders& providers;
    // The panel session's subscription; none when signed out or not loaded.
    std::function<std::optional<panel::UserSubscription>()> subscription;
    // Refreshes the account's subscription and the official profile (and with it the groups);
    // fails with what went wrong.
    std::function<QCoro::Task<>()> refreshSubscription;
    std::function<QCoro::Task<>()> pointGlobalAtCurrentLine;
    std::function<QCoro::Task<>(bool running)> updateRunningState;
    // None: the key is neither read nor written.
    storage::PreferencesFile* preferences = nullptr;
  };

  explicit ConnectionSwitch(Parts parts) : parts_(std::move(parts)) {}

  // None when the switch was carried out, or ignored because another one is running; else the
  // reason or error for the user, in the interface language. `connecting` of the providers is
  // true while it runs.
  QCoro::Task<std::optional<QString>> toggleConnection();

 private:
  QCoro::Task<std::optional<QString>> decideAndSwitch(bool running);
  QCoro::Task<std::optional<QString>> checkBeforeConnecting();
  void turnSystemProxyOnOnce();

  Parts parts_;
};

}  // namespace nerovik::control
