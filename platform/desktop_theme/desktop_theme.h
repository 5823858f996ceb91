#pragma once

#include <cstdint>

namespace platform::desktop_theme {

// Gives a top-level window the dark or light title bar that the user's desktop setting asks for.
// When the setting cannot be read, the title bar keeps its current look. `nativeWindow` is the
// platform's window handle (a Windows HWND; on Linux the window manager draws the title bar).
void ApplySystemTheme(std::uintptr_t nativeWindow);

}  // namespace platform::desktop_theme
