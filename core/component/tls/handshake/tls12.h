#pragma once
// TLS 1.2 pieces of the client: the cipher suites it runs (ECDHE with RSA or ECDSA
// certificates; AES-GCM, ChaCha20-Poly1305 and AES-CBC with HMAC), the PRF, and the key block.
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

enum class BulkCipher { kAesGcm, kChacha20Poly1305, kAesCbc };

struct CipherSuite12 {
  uint16_t id;
  bool ecdsa;  // the server's certificate key: ECDSA, else RSA
  BulkCipher cipher;
  size_t key_size;
  const EVP_MD* (*mac)();  // HMAC of the CBC suites; null for AEADs
  const EVP_MD* (*prf)();
};

// The suite of `id`, or null for one this client does not run in TLS 1.2.
const CipherSuite12* CipherSuite12ById(uint16_t id);

// PRF(secret, label, seed) of RFC 5246 section 5 with the suite's hash.
Bytes Prf12(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
            std::span<const uint8_t> seed, size_t length);

// One direction's record keys: an encoded record (suite id, key, IV or salt, MAC key) that the
// record layer installs.
Bytes EncodeKeys12(uint16_t suite, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                   std::span<const uint8_t> mac_key);

struct Keys12 {
  const CipherSuite12* suite = nullptr;
  Bytes key;
  Bytes iv;
  Bytes mac_key;
};
// Fails (a null suite) on a record that EncodeKeys12 did not make.
Keys12 DecodeKeys12(std::span<const uint8_t> data);

}  // namespace tarsel::component::tls::handshake
