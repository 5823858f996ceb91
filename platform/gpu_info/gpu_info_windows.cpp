#include <windows.h>

#include <string>

#include "platform/gpu_info/gpu_info.h"

namespace platform::gpu_info {

std::string PrimaryGpuName() {
  for (DWORD index = 0; index < 32; ++index) {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof(device);
    if (!EnumDisplayDevicesW(nullptr, index, &device, 0)) return {};
    if ((device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) == 0) continue;
    if (device.DeviceString[0] == L'\0') return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, device.DeviceString, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string text(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, device.DeviceString, -1, text.data(), length, nullptr,
                            nullptr) <= 1) {
      return {};
    }
    text.resize(static_cast<size_t>(length - 1));  // without the terminator
    return text;
  }
  return {};
}

}  // namespace platform::gpu_info
