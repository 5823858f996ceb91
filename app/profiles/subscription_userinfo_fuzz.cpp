// A "subscription-userinfo" header from any server: four figures, never a failure.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "app/profiles/subscription_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)nerovik::profiles::parseSubscriptionUserinfo(
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  return 0;
}
