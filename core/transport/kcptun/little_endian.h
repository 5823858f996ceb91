// Reads the little-endian integers of kcptun's FEC and Snappy framing.
#pragma once

#include <cstdint>

namespace tarsel::transport::kcptun {

inline uint32_t ReadLittleEndian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= uint32_t(p[i]) << (8 * i);
  return v;
}

}  // namespace tarsel::transport::kcptun
