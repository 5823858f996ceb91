#include "platform/desktop_theme/desktop_theme.h"

namespace platform::desktop_theme {

// On Linux the window manager draws the title bar in the desktop's own theme; there is no
// per-window dark-mode attribute to set.
void ApplySystemTheme(std::uintptr_t) {}

}  // namespace platform::desktop_theme
