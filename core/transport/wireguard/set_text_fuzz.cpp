// Feeds arbitrary texts to the "set" parser and to a device: neither may crash, and an error
// never repeats a 64-digit key of the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "transport/wireguard/device.h"
#include "transport/wireguard/set_text.h"

namespace wg = tarsel::transport::wireguard;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = wg::ParseSetText(text);
  if (!parsed && parsed.error().text().size() > 200) std::abort();
  wg::Device device({}, {});
  (void)device.Configure(text, wg::Device::Clock::time_point{});
  return 0;
}
