#pragma once

#include "app/state/app_providers.h"
#include "app/state/provider_records.h"

namespace nerovik::control {

// The tray icon with its tooltip and menu. The desktop integration builds it; the controller
// only hands it what to show.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  // Rebuilds icon, tooltip and menu for `state` (coalesced by the tray, not awaited); the
  // menu reads the panel and line state through `providers`.
  virtual void update(const state::TrayState& state, state::AppProviders& providers) = 0;
};

}  // namespace nerovik::control
