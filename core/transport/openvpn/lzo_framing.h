#pragma once
// The comp-lzo framing: one header byte per data payload. The client never compresses; it
// reads what a server compressed, up to one IP packet's worth (65535 bytes).
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/result.h"

namespace tarsel::transport::openvpn {

inline constexpr uint8_t kLZOCompressed = 0x66;
inline constexpr uint8_t kLZONotCompressed = 0xFA;
inline constexpr size_t kLZOMaxOutput = 65535;

// Shared error value for every bad compressed payload.
const Error& ErrLZODecompression();

std::vector<uint8_t> lzo1xCompressSafe(std::span<const uint8_t> payload);
// The IP packet; a view into payload when it was not compressed.
Result<std::span<const uint8_t>> lzo1xDecompressSafe(std::span<const uint8_t> payload,
                                                     std::vector<uint8_t>& scratch);

}  // namespace tarsel::transport::openvpn
