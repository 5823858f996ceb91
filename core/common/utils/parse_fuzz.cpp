// The bandwidth and range parsers read configuration text: any input must parse or fail
// cleanly, and a parsed range list must read back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/utils/bandwidth.h"
#include "common/utils/ranges.h"

using namespace tarsel::common::utils;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)StringToBps(text);
  if (auto ports = NewUnsignedRanges<uint16_t>(text)) {
    auto again = NewUnsignedRanges<uint16_t>(ports->String());
    if (!again || *again != *ports) std::abort();
  }
  (void)NewUnsignedRanges<uint8_t>(text);
  (void)NewUnsignedRange<uint64_t>(text);
  return 0;
}
