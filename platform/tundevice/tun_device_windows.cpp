#include "platform/tundevice/tun_device.h"

namespace platform::tundevice {

namespace {

std::function<OpenResult(const DeviceSettings&)>& Opener() {
  static std::function<OpenResult(const DeviceSettings&)> opener;
  return opener;
}

}  // namespace

// The Wintun adapter is not built yet; the TUN inbound reports this instead of a device.
OpenResult OpenDevice(const DeviceSettings& settings) {
  if (Opener()) return Opener()(settings);
  if (settings.file_descriptor != 0) return {nullptr, "invalid argument"};
  return {nullptr, "create adapter: the Wintun adapter is not available in this build"};
}

void SetOpenerForTest(std::function<OpenResult(const DeviceSettings&)> opener) {
  Opener() = std::move(opener);
}

}  // namespace platform::tundevice
