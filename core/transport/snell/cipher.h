#pragma once
// The Snell ciphers. Every stream direction keys its AEAD from the pre-shared key and that
// direction's 16-byte salt through Argon2id; versions 1 to 3 run them in the Shadowsocks AEAD
// chunk stream, version 4 in its own framing (v4_conn.h).
#include <array>
#include <cstdint>
#include <span>

#include "common/errors/result.h"
#include "transport/shadowsocks/shadowaead/cipher.h"

namespace tarsel::transport::snell {

inline constexpr size_t kSaltSize = 16;

// Argon2id (version 1.3) of psk salted with salt: time cost 3, 8 KiB of memory, one lane,
// 32 bytes out. The salt must be kSaltSize bytes.
std::array<uint8_t, 32> Kdf(std::span<const uint8_t> psk, std::span<const uint8_t> salt);

// Version 1: ChaCha20-Poly1305 on the whole derived key.
shadowsocks::shadowaead::CipherPtr NewChacha20Poly1305(std::span<const uint8_t> psk);
// Versions 2 and above: AES-128-GCM on the first 16 bytes of the derived key.
shadowsocks::shadowaead::CipherPtr NewAes128Gcm(std::span<const uint8_t> psk);

// The AES-128-GCM of one version-4 direction.
Result<common::crypto::AeadPtr> V4Aead(std::span<const uint8_t> psk, std::span<const uint8_t> salt);

}  // namespace tarsel::transport::snell
