#pragma once
// Ed25519 group keys as the Sudoku key setting uses them: a private key is one scalar (32
// bytes) or a split pair of scalars (64 bytes) that add up to it; both peers derive their seed
// from the public point.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::transport::sudoku::crypto {

using Point = std::array<uint8_t, 32>;

// The public point of a hexadecimal private key: scalar times the base point, or (r + k)
// times it for a split pair. Scalars must be canonical (below the group order).
Result<Point> RecoverPublicKey(std::string_view private_key_hex);
// Lower-case hexadecimal of the point's encoding.
std::string EncodePoint(const Point& p);
// True for the canonical encoding of a point of the main subgroup (libsodium's check).
bool IsValidPoint(std::span<const uint8_t> encoded);

}  // namespace tarsel::transport::sudoku::crypto
