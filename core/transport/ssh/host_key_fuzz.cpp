// Feeds arbitrary text to the "host-key" line parser and arbitrary bytes to the wire-form key
// check; a key that parses must format and parse back to the same wire form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/ssh/host_key.h"

namespace ssh = tarsel::transport::ssh;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ssh::ParseWireKey(std::span<const uint8_t>(data, size));
  auto key = ssh::ParseAuthorizedKey(std::string_view(reinterpret_cast<const char*>(data), size));
  if (key.ok()) {
    auto again = ssh::ParseAuthorizedKey(ssh::FormatHostKey(*key));
    if (!again.ok() || again->wire != key->wire || again->type != key->type) std::abort();
  }
  return 0;
}
