#pragma once
// Keys for tests of the ECH test server: one ECH configuration with its private key, and a
// throwaway self-signed certificate. Header-only: the tests of several libraries use it.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/hpke.h"
#include "component/tls/server/conn.h"
#include "component/tls/server/ech.h"

namespace tarsel::component::tls::server::testing {

struct EchTestKeys {
  EchKey key;
  std::vector<uint8_t> list;  // the ECHConfigList holding the one configuration
};

// One configuration for `public_name`: id `id`, an X25519 key derived from `id` (fixed per id),
// HKDF-SHA256 and `aead` (1: AES-128-GCM).
inline EchTestKeys MakeEchTestKeys(uint8_t id, const std::string& public_name,
                                   uint16_t aead = 0x0001) {
  auto put16 = [](std::vector<uint8_t>& b, size_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  std::vector<uint8_t> ikm(32);
  for (size_t i = 0; i < ikm.size(); ++i)
    ikm[i] = static_cast<uint8_t>(i * 7 + id);
  const auto [sk, pk] = common::crypto::hpke::DeriveKeyPair(ikm);
  std::vector<uint8_t> contents = {id};
  put16(contents, 0x0020);
  put16(contents, pk.size());
  contents.insert(contents.end(), pk.begin(), pk.end());
  put16(contents, 4);
  put16(contents, 0x0001);
  put16(contents, aead);
  contents.push_back(0);
  contents.push_back(static_cast<uint8_t>(public_name.size()));
  contents.insert(contents.end(), public_name.begin(), public_name.end());
  put16(contents, 0);
  std::vector<uint8_t> config;
  put16(config, 0xfe0d);
  put16(config, contents.size());
  config.insert(config.end(), contents.begin(), contents.end());
  std::vector<uint8_t> list;
  put16(list, config.size());
  list.insert(list.end(), config.begin(), config.end());
  return {{config, sk}, list};
}

// A P-256 certificate valid for an hour either side of now, with its key.
inline Credential SelfSignedTestCredential() {
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  X509* cert = X509_new();
  X509_set_version(cert, X509_VERSION_3);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key.get());
  X509_sign(cert, key.get(), EVP_sha256());
  std::vector<uint8_t> der(static_cast<size_t>(i2d_X509(cert, nullptr)));
  uint8_t* p = der.data();
  i2d_X509(cert, &p);
  X509_free(cert);
  return {{der}, key};
}

}  // namespace tarsel::component::tls::server::testing
