#pragma once
// The TLS 1.3 cipher suites: hash of the key schedule and the record AEAD.
#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "common/crypto/aead.h"
#include "common/errors/result.h"
#include "component/tls/handshake/wire.h"

namespace tarsel::component::tls::handshake {

struct CipherSuite {
  uint16_t id;
  const EVP_MD* (*md)();
  size_t key_size;
  common::crypto::AeadPtr (*aead)(std::span<const uint8_t> key);
};

// The suite of `id`, or null for one this client does not run.
const CipherSuite* CipherSuiteById(uint16_t id);

// Record keys of one direction from a traffic secret (RFC 8446 section 7.3).
struct TrafficKeys {
  common::crypto::AeadPtr aead;
  Bytes iv;  // 12 bytes
};
TrafficKeys DeriveTrafficKeys(const CipherSuite& suite, std::span<const uint8_t> secret);

}  // namespace tarsel::component::tls::handshake
