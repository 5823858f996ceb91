// Feeds arbitrary text to the range parser: an accepted range is ordered and not negative, and
// its draws stay inside it.
#include <cstdint>
#include <string>

#include "transport/xhttp/range.h"

namespace xhttp = tarsel::transport::xhttp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = xhttp::ParseRange(text, "100-1000");
  if (!r) return 0;
  if (r->Min < 0 || r->Max < r->Min) __builtin_trap();
  int64_t v = r->Rand();
  if (v < r->Min || v > r->Max) __builtin_trap();
  return 0;
}
