// Feeds arbitrary panel answers to the devices reader: nothing may crash, and every row has a
// title whenever the device has any name or address.
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "app/ui/online_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nerovik::ui;
  const QJsonDocument document = QJsonDocument::fromJson(
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  if (!document.isObject()) return 0;
  try {
    const OnlineDevices devices = onlineDevicesFromJson(document.object());
    if (devices.limit && *devices.limit < 1) __builtin_trap();
    for (const OnlineDevice& device : devices.devices) {
      const bool named =
          !device.ip.isEmpty() || !device.device.isEmpty() || !device.client.isEmpty();
      if (named && deviceRowTitle(device).isEmpty()) __builtin_trap();
      deviceRowDetail(device);
    }
  } catch (const std::runtime_error&) {
    // A list element that is not an object fails the read, as the card's error view.
  }
  return 0;
}
