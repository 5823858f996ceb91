#pragma once
// CounterAead: one direction's cipher of the encrypted VLESS stream. Its key is derived with
// BLAKE3 from a context (bytes both sides saw, such as a public key or a ticket) and the shared
// key; its 12-byte nonce is a big-endian counter that rises by one before every seal or open.
#include <array>
#include <cstdint>
#include <span>

#include "common/crypto/aead.h"

namespace tarsel::transport::vless::encryption {

using Nonce = std::array<uint8_t, 12>;

inline constexpr size_t kTagSize = 16;
// Twelve bytes of 0xFF: the counter value after which the next record rekeys the connection.
inline constexpr Nonce kMaxNonce = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

class CounterAead {
 public:
  // AES-256-GCM when use_aes, else ChaCha20-Poly1305, under the BLAKE3-derived key of (context,
  // key); the counter starts at zero.
  CounterAead(std::span<const uint8_t> context, std::span<const uint8_t> key, bool use_aes);

  // Seals plaintext to out (plaintext.size() + 16 bytes; out may be plaintext's start) under
  // the next counter value.
  void Seal(uint8_t* out, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional = {});
  // The same under an explicit nonce; the counter stays where it is.
  void SealWith(const Nonce& nonce, uint8_t* out, std::span<const uint8_t> plaintext,
                std::span<const uint8_t> additional = {});
  // Opens under the next counter value; the counter advances also when the tag is wrong.
  Error Open(uint8_t* out, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional = {});
  Error OpenWith(const Nonce& nonce, uint8_t* out, std::span<const uint8_t> ciphertext,
                 std::span<const uint8_t> additional = {});

  const Nonce& nonce() const { return nonce_; }
  // Moves the counter; tests use it to reach the wrap without 2^96 records.
  void set_nonce(const Nonce& n) { nonce_ = n; }

 private:
  void Increment();

  common::crypto::AeadPtr aead_;
  Nonce nonce_{};
};

}  // namespace tarsel::transport::vless::encryption
