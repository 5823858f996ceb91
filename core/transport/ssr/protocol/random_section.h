#pragma once
// The padding of auth_sha1_v4 and auth_aes128 frames: its length r in one byte (r + 1), or, for
// r over 127, as 0xFF and r + 3 in 16 bits; then r random bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarsel::transport::ssr::protocol {

void PutRandomSection(std::vector<uint8_t>& out, int r, bool big_endian);
// Where the data of a frame of `n` bytes starts, or nothing when its random section reaches
// past the frame's last 4 bytes (which hold its check value).
std::optional<size_t> DataOffset(std::span<const uint8_t> frame, size_t n, bool big_endian);

}  // namespace tarsel::transport::ssr::protocol
