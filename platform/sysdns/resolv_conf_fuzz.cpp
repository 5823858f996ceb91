// Arbitrary resolv.conf texts: no crash, and every server found is a non-empty address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sysdns/system_dns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto servers = platform::sysdns::ParseResolvConf(
      std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& s : servers) {
    if (s.empty()) std::abort();
  }
  return 0;
}
