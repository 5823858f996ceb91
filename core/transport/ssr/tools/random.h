#pragma once
// Randomness of the ShadowsocksR layers: bytes that go on the wire come from the system's
// cryptographic source, choices only the sender makes from a fast per-thread generator.
#include <cstdint>
#include <span>

namespace tarsel::transport::ssr::tools {

void RandomBytes(std::span<uint8_t> out);
// A uniform integer in [0, n); 0 when n <= 0.
int Intn(int n);
// A uniform 32-bit number.
uint32_t Uint32();

}  // namespace tarsel::transport::ssr::tools
