// Arbitrary YAML through the whole parse: no crash, no hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "config/test_doubles.h"
#include "log/log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set up on the first input and never deleted, so the same doubles serve each later input and
  // the log stays silent.
  static tarsel::config::testing::InstalledDoubles* doubles = [] {
    tarsel::log::SetLevel(tarsel::log::SILENT);
    return new tarsel::config::testing::InstalledDoubles();
  }();
  (void)doubles;
  std::lock_guard lock(tarsel::config::ParseLock());
  // The input has no terminating zero, so its size must go along.
  auto parsed = tarsel::config::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)parsed;
  return 0;
}
