// Configuration texts come from subscriptions: any document must read or fail, never crash or
// hang. The same bytes go through the YAML reader and the JSON reader of the bridge.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/raw_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tarsel::config::UnmarshalRawConfig(text);
  tarsel::config::RawConfig config = tarsel::config::DefaultRawConfig();
  (void)tarsel::config::UnmarshalRawConfigJSON(text, config);
  return 0;
}
