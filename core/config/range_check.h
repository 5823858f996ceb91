#pragma once
#include <cstdint>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::config {

// The error for a number key outside [min, max], or none; `key` names it as the user wrote it.
inline Error CheckRange(std::string_view key, int64_t value, int64_t min, int64_t max) {
  if (value < min || value > max) {
    return Errorf("%s: %d is out of range [%d, %d]", key, value, min, max);
  }
  return {};
}

}  // namespace tarsel::config
