#pragma once
// TAI64N timestamps of handshake initiations: 8 bytes of TAI seconds and 4 of nanoseconds,
// big-endian, so that a later time compares greater byte by byte. The nanoseconds are rounded
// down to about 16 ms so that the exact clock of the sender does not show.
#include <array>
#include <chrono>
#include <cstdint>

namespace tarsel::transport::wireguard {

using Tai64n = std::array<uint8_t, 12>;

Tai64n MakeTai64n(std::chrono::system_clock::time_point now);
// True when `a` is strictly later than `b`.
bool After(const Tai64n& a, const Tai64n& b);

}  // namespace tarsel::transport::wireguard
