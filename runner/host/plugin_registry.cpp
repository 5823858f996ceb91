/*
 * Records each name, duplicates included, and returns a registrar pointing at the shared
 * messenger.
 */
#include "runner/host/plugin_registry.h"

namespace nerovik::host {

PluginRegistrar PluginRegistry::RegistrarFor(const std::string& pluginName) {
  names_.push_back(pluginName);
  return PluginRegistrar{pluginName, &messenger_};
}

}  // namespace nerovik::host
