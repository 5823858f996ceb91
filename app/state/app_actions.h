#pragma once

#include <qcoro/qcorotask.h>
#include <optional>
#include <string>

#include "app/records/enums.h"
#include "app/state/app_providers.h"
#include "app/state/refresh_operations.h"
#include "app/storage/storage_fwd.h"

namespace nerovik::state {

// The operations behind the account screen's settings rows and its sign-out. Each changes the
// app-wide state and returns; saving, the core and the tray follow from the sync elements.
class AppActions {
 public:
  // The preference that tells the first connection the user already chose a system proxy
  // setting, so it does not switch the system proxy on by itself.
  static constexpr const char* kSystemProxyInitializedKey = "nv_system_proxy_initialized";

  AppActions(AppProviders& providers, PanelOperations& panel, storage::PreferencesStore& store);

  // Flips TUN when `enable` differs from the patched configuration's; otherwise nothing.
  void setTunEnable(bool enable);
  // Sets the system proxy and records that the user chose it (a failed write is ignored).
  void setSystemProxy(bool enable);
  void setAutoLaunch(bool enable);
  // None is a valid locale: the interface then follows the system's.
  void setLocale(std::optional<std::string> locale);
  void setThemeMode(records::ThemeMode mode);
  QCoro::Task<> signOut();

 private:
  AppProviders& providers_;
  PanelOperations& panel_;
  storage::PreferencesStore& store_;
};

// Negates `enable` of the patched configuration's `tun` member.
void toggleTun(AppProviders& providers);

}  // namespace nerovik::state
