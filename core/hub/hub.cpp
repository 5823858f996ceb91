#include "hub/hub.h"

#include "hub/executor/executor.h"

namespace tarsel::hub {

namespace {

// The REST controller is not part of this build yet: nothing to re-create.
void applyRoute(const config::Config&) {}

}  // namespace

Error ApplyConfig(const config::Config& cfg) {
  applyRoute(cfg);
  return executor::ApplyConfig(cfg, true);
}

}  // namespace tarsel::hub
