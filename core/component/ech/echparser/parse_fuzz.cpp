// ECHConfigLists from DNS answers and configuration: any input parses or is refused, and an
// accepted entry's raw bytes lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "component/ech/echparser/echparser.h"

namespace echparser = tarsel::component::ech::echparser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto configs = echparser::ParseECHConfigList({data, size});
  if (!configs) return 0;
  for (const auto& c : *configs) {
    if (c.Raw().size() + 2 > size) std::abort();
  }
  return 0;
}
