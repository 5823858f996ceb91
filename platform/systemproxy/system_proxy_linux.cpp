// Which desktop's setting this session has: KDE's own when XDG_CURRENT_DESKTOP (a ":"-separated
// list) names KDE, GNOME's GSettings otherwise (also read by most other desktops and by GLib
// programs everywhere).
#include <cstdlib>
#include <sstream>

#include "platform/systemproxy/system_proxy.h"

namespace platform::systemproxy {

std::unique_ptr<SystemProxy> MakeDesktopSystemProxy() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (desktop != nullptr) {
    std::istringstream names(desktop);
    std::string name;
    while (std::getline(names, name, ':'))
      if (name == "KDE" || name == "kde") return MakeKdeSystemProxy();
  }
  return MakeGnomeSystemProxy();
}

}  // namespace platform::systemproxy
