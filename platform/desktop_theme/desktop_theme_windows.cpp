#include <dwmapi.h>
#include <windows.h>

#include "platform/desktop_theme/desktop_theme.h"

namespace platform::desktop_theme {

void ApplySystemTheme(std::uintptr_t nativeWindow) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  if (RegGetValueW(
          HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
          L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return;
  }
  constexpr DWORD kImmersiveDarkMode = 20;
  BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(reinterpret_cast<HWND>(nativeWindow), kImmersiveDarkMode, &dark,
                        sizeof(dark));
}

}  // namespace platform::desktop_theme
