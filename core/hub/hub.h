#pragma once
// The control side's entry for applying a configuration.
#include "common/errors/errors.h"
#include "config/config.h"

namespace tarsel::hub {

// Re-creates the REST controller, then applies `cfg` with every listener re-created. The
// result carries the listeners and the TUN adapter that failed to open; empty otherwise.
Error ApplyConfig(const config::Config& cfg);

}  // namespace tarsel::hub
