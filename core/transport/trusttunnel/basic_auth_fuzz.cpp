// Arbitrary "Proxy-Authorization" values: what parses must come back from the value built of
// its parts.
#include <cstdint>
#include <string_view>

#include "transport/trusttunnel/protocol.h"

namespace trusttunnel = tarsel::transport::trusttunnel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  auto parsed = trusttunnel::ParseBasicAuth(value);
  if (!parsed) return 0;
  if (parsed->user.find(':') != std::string::npos) __builtin_trap();
  auto again =
      trusttunnel::ParseBasicAuth(trusttunnel::BasicAuthValue(parsed->user, parsed->password));
  if (!again || again->user != parsed->user || again->password != parsed->password)
    __builtin_trap();
  return 0;
}
