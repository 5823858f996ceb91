#include "runner/window/runner_plugins.h"

namespace nerovik::runner {

// The plug-ins' channels are opened by their own code on the registrar; the runner only fixes the
// order in which they are set up.
void RegisterRunnerPlugins(host::PluginRegistry& registry) {
  for (const char* name : kRunnerPlugins)
    registry.RegistrarFor(name);
}

}  // namespace nerovik::runner
