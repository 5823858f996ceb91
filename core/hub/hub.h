#pragma once
// The control side's entry for applying a configuration.
#include "common/errors/errors.h"
#include "config/config.h"
#include "hub/route/config.h"

namespace tarsel::hub {

// Re-creates the REST controller, then applies `cfg` with every listener re-created. The
// result carries the listeners and the TUN adapter that failed to open; empty otherwise.
Error ApplyConfig(const config::Config& cfg);

// The REST controller's settings in `cfg`.
route::Config ControllerConfig(const config::Config& cfg);

// Sets the controller's UI directory (when "external-ui" is set) and re-creates the controller.
void applyRoute(const config::Config& cfg);

}  // namespace tarsel::hub
