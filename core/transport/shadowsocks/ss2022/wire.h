#pragma once

// Field helpers shared by the 2022 stream and datagram formats.

#include <cstddef>
#include <cstdint>

namespace tarsel::transport::shadowsocks::ss2022 {

// Every 2022 AEAD seals with a 16-byte tag.
inline constexpr size_t kTagSize = 16;

// A big-endian 64-bit field (timestamps, session and packet ids).
inline uint64_t ReadU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = (v << 8) | p[i];
  return v;
}

}  // namespace tarsel::transport::shadowsocks::ss2022
