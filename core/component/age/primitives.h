#pragma once
// The hash and key-agreement steps of the age format, over OpenSSL.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tarsel::component::age {

using Bytes = std::vector<uint8_t>;

std::span<const uint8_t> AsBytes(std::string_view text);

// HKDF-SHA-256 (RFC 5869).
Bytes HKDF(std::span<const uint8_t> secret, std::span<const uint8_t> salt, std::string_view info,
           size_t length);
Bytes HMACSHA256(std::span<const uint8_t> key, std::span<const uint8_t> message);

// X25519 of a 32-byte scalar and a 32-byte point; empty when the result is all zero (a
// low-order point).
std::optional<Bytes> X25519(std::span<const uint8_t> scalar, std::span<const uint8_t> point);
// The public key of a 32-byte scalar.
Bytes X25519Public(std::span<const uint8_t> scalar);

// Constant-time comparison for MACs.
bool EqualBytes(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace tarsel::component::age
