#pragma once
// The inputs the key tables were computed from: primary key 00..1f, client random 20..3f and
// server random 40..5f, so the session secret is the bytes 00..5f.
#include <array>
#include <cstdint>

#include "transport/tlsmirror/keys.h"

namespace tarsel::transport::tlsmirror::testing {

inline std::array<uint8_t, 32> CountingBytes(uint8_t first) {
  std::array<uint8_t, 32> b{};
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(first + i);
  return b;
}

inline const PrimaryKey kTestPrimaryKey = CountingBytes(0x00);
inline const HandshakeRandom kTestClientRandom = CountingBytes(0x20);
inline const HandshakeRandom kTestServerRandom = CountingBytes(0x40);

}  // namespace tarsel::transport::tlsmirror::testing
