#pragma once
// The Shadowsocks AEAD ciphers: a master key from which every stream direction and every
// datagram derives its own AEAD key from a random salt (HKDF-SHA1, info "ss-subkey").
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "transport/shadowsocks/crypto/errors.h"

namespace tarsel::transport::shadowsocks::shadowaead {

using common::crypto::Aead;
using common::crypto::AeadPtr;

class Cipher {
 public:
  virtual ~Cipher() = default;
  virtual size_t KeySize() const = 0;
  virtual size_t SaltSize() const = 0;
  virtual Result<AeadPtr> Encrypter(std::span<const uint8_t> salt) const = 0;
  virtual Result<AeadPtr> Decrypter(std::span<const uint8_t> salt) const = 0;
};

using CipherPtr = std::shared_ptr<const Cipher>;

// "key size error: need <n> bytes"
using crypto::KeySizeError;

// Each takes the master key; see the key sizes they accept in the constructors' errors.
Result<CipherPtr> AESGCM(std::span<const uint8_t> psk);
Result<CipherPtr> AESCCM(std::span<const uint8_t> psk);
Result<CipherPtr> Chacha20Poly1305(std::span<const uint8_t> psk);
Result<CipherPtr> XChacha20Poly1305(std::span<const uint8_t> psk);
// ChaCha reduced to 8 rounds in the ChaCha20-Poly1305 construction.
Result<CipherPtr> Chacha8Poly1305(std::span<const uint8_t> psk);
// Registered under the XChaCha8 name, this is the same 20-round XChaCha20-Poly1305.
Result<CipherPtr> XChacha8Poly1305(std::span<const uint8_t> psk);

// AES-GCM-SIV (RFC 8452); 16 or 32-byte key.
Result<CipherPtr> AESGCMSIV(std::span<const uint8_t> psk);

// AEGIS-128L (16-byte key) and AEGIS-256 (32-byte key), 16-byte tags.
Result<CipherPtr> AEGIS128L(std::span<const uint8_t> psk);
Result<CipherPtr> AEGIS256(std::span<const uint8_t> psk);
// Deoxys-II-256-128; 32-byte key, 15-byte nonce.
Result<CipherPtr> DeoxysII256(std::span<const uint8_t> psk);
// Ascon-128 and Ascon-128a (v1.2); 16-byte key.
Result<CipherPtr> Ascon128(std::span<const uint8_t> psk);
Result<CipherPtr> Ascon128a(std::span<const uint8_t> psk);
// LEA-GCM; 16, 24 or 32-byte key.
Result<CipherPtr> LeaGcm(std::span<const uint8_t> psk);

// HKDF-SHA1(psk, salt, "ss-subkey") of psk's length.
std::vector<uint8_t> Subkey(std::span<const uint8_t> psk, std::span<const uint8_t> salt);

}  // namespace tarsel::transport::shadowsocks::shadowaead
