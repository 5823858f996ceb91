#pragma once
// Made-up data-channel keys for tests: distinct fixed bytes per key, and the server's side of
// the same keys.
#include <cstdint>
#include <vector>

#include "transport/openvpn/data_channel.h"

namespace tarsel::transport::openvpn {

inline std::vector<uint8_t> Fill(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

// Cipher keys of `key_len` bytes, HMAC keys of 64; `seed` tells one set from another.
inline KeyMaterial Material(size_t key_len, uint8_t seed = 1) {
  return {Fill(key_len, seed), Fill(64, seed + 1), Fill(key_len, seed + 2), Fill(64, seed + 3)};
}

// The server's side of the same keys: send and receive swapped.
inline KeyMaterial Mirror(const KeyMaterial& m) {
  return {m.RecvCipherKey, m.RecvHMACKey, m.SendCipherKey, m.SendHMACKey};
}

}  // namespace tarsel::transport::openvpn
