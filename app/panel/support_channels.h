#pragma once

#include <optional>

#include "app/panel/remote_config.h"
#include "app/shell/error_actions.h"

namespace nerovik::panel {

// The ways to reach support that a bootstrap configuration names; none stands for the built-in
// default configuration (the built-in chat service and website token, no support page).
shell::SupportChannels supportChannels(const std::optional<RemoteConfig>& config);

}  // namespace nerovik::panel
