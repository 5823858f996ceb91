#pragma once
// ChaCha with a chosen number of rounds (20 as in RFC 8439, 8 for the reduced variant some
// Shadowsocks methods use), in the RFC 8439 layout: 32-byte key, 32-bit block counter,
// 12-byte nonce. Neither OpenSSL nor libsodium offers fewer than 20 rounds, hence this file.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarsel::common::crypto {

// XORs n bytes of the key stream starting at block `counter` into in, writing out
// (out may equal in). The counter wraps after 2^32 blocks, as in RFC 8439.
void ChaChaXor(int rounds, std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
               uint32_t counter, const uint8_t* in, uint8_t* out, size_t n);

}  // namespace tarsel::common::crypto
