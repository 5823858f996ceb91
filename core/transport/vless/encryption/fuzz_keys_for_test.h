#pragma once
// Fixed keys for the fuzz targets, so that seeds made with them reach past the first checks.
#include <cstdint>
#include <numeric>
#include <vector>

namespace tarsel::transport::vless::encryption {

// Server secrets: an X25519 private key (bytes 1..32) and an ML-KEM-768 seed (bytes 101..164).
inline std::vector<std::vector<uint8_t>> FuzzServerSecrets() {
  std::vector<uint8_t> x(32), m(64);
  std::iota(x.begin(), x.end(), uint8_t{1});
  std::iota(m.begin(), m.end(), uint8_t{101});
  return {x, m};
}

// The record layer's keys: united key and the context of the peer's records.
inline std::vector<uint8_t> FuzzUnitedKey() {
  return std::vector<uint8_t>(96, 0x5A);
}
inline std::vector<uint8_t> FuzzContext() {
  return std::vector<uint8_t>(16, 0xC3);
}

}  // namespace tarsel::transport::vless::encryption
