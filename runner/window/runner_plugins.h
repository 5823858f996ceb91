#pragma once

#include <array>

#include "runner/host/plugin_registry.h"

namespace nerovik::runner {

// The plug-ins of the runner, in the order in which they register.
inline constexpr std::array<const char*, 10> kRunnerPlugins = {
    "connectivity",   // network connectivity events
    "file_selector",  // file selection
    "secure_storage",
    "image_gallery",  // saving images to the picture gallery
    "proxy",          // system proxy on and off
    "screen",         // screen and display information
    "tray",           // tray icon and menu
    "url_launcher",
    "window_ext",  // window extension events
    "window_manager",
};

// Gives each plug-in its registrar, in the fixed order above.
void RegisterRunnerPlugins(host::PluginRegistry& registry);

}  // namespace nerovik::runner
