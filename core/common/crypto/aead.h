#pragma once
// Aead: an authenticated cipher with one key, sealing and opening messages, optionally with
// associated data (TLS records authenticate their header that way). One object serves one
// direction of one stream (or one datagram): it keeps library state between calls and is not
// shared between tasks.
#include <cstdint>
#include <memory>
#include <span>

#include "common/errors/result.h"

namespace tarsel::common::crypto {

class Aead {
 public:
  virtual ~Aead() = default;
  virtual size_t NonceSize() const = 0;
  // Tag length.
  virtual size_t Overhead() const = 0;
  // Writes the ciphertext and tag (plaintext.size() + Overhead() bytes) to out; out may start
  // at plaintext (in place).
  virtual void Seal(uint8_t* out, std::span<const uint8_t> nonce,
                    std::span<const uint8_t> plaintext,
                    std::span<const uint8_t> additional = {}) = 0;
  // Writes ciphertext.size() - Overhead() plaintext bytes to out (out may start at ciphertext);
  // kAuthFailed when the tag does not match.
  virtual Error Open(uint8_t* out, std::span<const uint8_t> nonce,
                     std::span<const uint8_t> ciphertext,
                     std::span<const uint8_t> additional = {}) = 0;
};

using AeadPtr = std::unique_ptr<Aead>;

// AES-GCM for a 16, 24 or 32-byte key; other sizes fail with "crypto/aes: invalid key size N".
// Runs on the CPU's 512-bit AES instructions where it has them, else on its 256-bit ones, else
// through OpenSSL.
Result<AeadPtr> NewAesGcm(std::span<const uint8_t> key);
// AES-GCM through OpenSSL on any CPU (what NewAesGcm is measured against).
Result<AeadPtr> NewOpenSslAesGcm(std::span<const uint8_t> key);
// AES-CCM with a 12-byte nonce and a 16-byte tag; key sizes as for AES-GCM.
Result<AeadPtr> NewAesCcm(std::span<const uint8_t> key);
// ChaCha20-Poly1305 with a 12-byte nonce (RFC 8439); 32-byte key.
Result<AeadPtr> NewChacha20Poly1305(std::span<const uint8_t> key);
// XChaCha20-Poly1305 with a 24-byte nonce; 32-byte key.
Result<AeadPtr> NewXChacha20Poly1305(std::span<const uint8_t> key);
// The RFC 8439 construction over ChaCha reduced to 8 rounds; 12-byte nonce, 32-byte key.
Result<AeadPtr> NewChacha8Poly1305(std::span<const uint8_t> key);

// AES-GCM-SIV (RFC 8452) for a 16 or 32-byte key; 12-byte nonce, 16-byte tag.
Result<AeadPtr> NewAesGcmSiv(std::span<const uint8_t> key);

// AEGIS-128L (16-byte key and nonce) and AEGIS-256 (32-byte key and nonce), 16-byte tags.
Result<AeadPtr> NewAegis128L(std::span<const uint8_t> key);
Result<AeadPtr> NewAegis256(std::span<const uint8_t> key);

// Deoxys-II-256-128: 32-byte key, 15-byte nonce, 16-byte tag.
Result<AeadPtr> NewDeoxysII256(std::span<const uint8_t> key);

// Ascon-128 and Ascon-128a (v1.2): 16-byte key, nonce and tag.
Result<AeadPtr> NewAscon128(std::span<const uint8_t> key);
Result<AeadPtr> NewAscon128a(std::span<const uint8_t> key);

// LEA-GCM (LEA, the Korean KS X 3246 block cipher, in GCM) for a 16, 24 or 32-byte key; 12-byte
// nonce, 16-byte tag. Other key sizes fail with "crypto/lea: invalid key size N".
Result<AeadPtr> NewLeaGcm(std::span<const uint8_t> key);

// The platform's error for an AES key of a wrong size.
Error AesKeySizeError(size_t size);

}  // namespace tarsel::common::crypto
