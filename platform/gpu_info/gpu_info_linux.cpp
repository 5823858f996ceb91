#include "platform/gpu_info/gpu_info.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace platform::gpu_info {
namespace {

namespace fs = std::filesystem;

std::string ReadFirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// "DRIVER=i915" and "PCI_ID=8086:3E92" from a DRM device's uevent file.
std::string DeviceName(const fs::path& device) {
  std::ifstream in(device / "uevent");
  std::string line, driver, pci;
  while (std::getline(in, line)) {
    if (line.rfind("DRIVER=", 0) == 0) driver = line.substr(7);
    if (line.rfind("PCI_ID=", 0) == 0) pci = line.substr(7);
  }
  if (driver.empty()) return pci;
  return pci.empty() ? driver : driver + " (" + pci + ")";
}

}  // namespace

// Linux has no display-device list like Windows; the DRM cards stand in for it. The card that
// the firmware booted on (boot_vga 1) is the primary one; without that mark the first card is.
std::string PrimaryGpuName() {
  std::string first;
  for (int index = 0; index < 32; ++index) {
    fs::path device = fs::path("/sys/class/drm") / ("card" + std::to_string(index)) / "device";
    std::error_code ec;
    if (!fs::exists(device, ec)) continue;
    std::string name = DeviceName(device);
    if (ReadFirstLine(device / "boot_vga") == "1") return name;
    if (first.empty()) first = name;
  }
  return first;
}

}  // namespace platform::gpu_info
