#include "transport/tlsmirror/config.h"

#include <sodium.h>

namespace tarsel::transport::tlsmirror {

std::chrono::nanoseconds TimeSpec::Duration() const {
  const uint64_t m = uniform_random_multiplier_nanoseconds;
  uint64_t extra = 0;
  if (m > 0) {
    // Rejection sampling keeps the draw uniform for a multiplier that does not divide 2^64.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % m;
    do {
      randombytes_buf(&extra, sizeof extra);
    } while (extra >= limit);
    extra %= m;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(base_nanoseconds + extra));
}

}  // namespace tarsel::transport::tlsmirror
