#include <windows.h>

#include <shellscalingapi.h>

#include "platform/display_scale/display_scale.h"

namespace platform::display_scale {

double ScaleFactorAt(int x, int y) {
  HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
  UINT dpiX = 96;
  UINT dpiY = 96;
  // GetDpiForMonitor lives in shcore.dll, which older systems lack: look it up at run time.
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
    auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
    if (getDpi != nullptr) getDpi(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY);
    FreeLibrary(shcore);
  }
  return dpiX / 96.0;
}

}  // namespace platform::display_scale
