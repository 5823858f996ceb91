#pragma once

#include <cstdint>
#include <optional>

#include "app/state/app_providers.h"
#include "app/state/home_screen.h"
#include "app/state/state_cell.h"

namespace nerovik::state {

// The home screen's computed values over the app-wide providers (which must outlive this).
class HomeProviders {
 public:
  explicit HomeProviders(AppProviders& app);

  Computed<bool> ready;
  Computed<ConnectState> connectState;
  Computed<QuickSettings> quickSettings;
  // The id of the last notice the user has seen; none until it is loaded.
  StateCell<std::optional<std::int64_t>> seenNoticeId{"seenNoticeIdProvider", std::nullopt};
};

}  // namespace nerovik::state
