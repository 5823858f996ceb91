// A "content-disposition" header from any server: a name or none, never a failure.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "app/profiles/subscription_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)nerovik::profiles::fileNameFromContentDisposition(
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  return 0;
}
