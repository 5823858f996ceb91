/*
 * Formats both sizes into a fixed buffer, which snprintf cannot overrun, and throws
 * std::logic_error, so callers never continue past the call.
 */
#include "congestion/congestion_controller.h"

#include <cstdio>
#include <stdexcept>

namespace tarsel::congestion {

void ThrowDecreasedDatagramSize(uint64_t old_size, uint64_t new_size) {
  char message[96];
  std::snprintf(
      message, sizeof message, "congestion BUG: decreased max datagram size from %llu to %llu",
      static_cast<unsigned long long>(old_size), static_cast<unsigned long long>(new_size));
  throw std::logic_error(message);
}

}  // namespace tarsel::congestion
