// The formatter must survive any format text: log lines can carry formats built at run time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/strfmt/sprintf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string format(reinterpret_cast<const char*>(data), size);
  (void)tarsel::Sprintf(format, 1, "two", 3.5, true);
  return 0;
}
