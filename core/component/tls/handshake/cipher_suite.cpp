#include "component/tls/handshake/cipher_suite.h"

#include "component/tls/handshake/codes.h"
#include "component/tls/handshake/key_schedule.h"

namespace tarsel::component::tls::handshake {

namespace {

common::crypto::AeadPtr AesGcm(std::span<const uint8_t> key) {
  return std::move(common::crypto::NewAesGcm(key).value());
}

common::crypto::AeadPtr Chacha(std::span<const uint8_t> key) {
  return std::move(common::crypto::NewChacha20Poly1305(key).value());
}

const CipherSuite kTls13Suites[] = {
    {suite::kAes128GcmSha256, EVP_sha256, 16, AesGcm},
    {suite::kAes256GcmSha384, EVP_sha384, 32, AesGcm},
    {suite::kChacha20Poly1305Sha256, EVP_sha256, 32, Chacha},
};

}  // namespace

const CipherSuite* CipherSuiteById(uint16_t id) {
  for (const auto& s : kTls13Suites)
    if (s.id == id) return &s;
  return nullptr;
}

TrafficKeys DeriveTrafficKeys(const CipherSuite& suite, std::span<const uint8_t> secret) {
  const Bytes key = ExpandLabel(suite.md(), secret, "key", {}, suite.key_size);
  return TrafficKeys{suite.aead(key), ExpandLabel(suite.md(), secret, "iv", {}, 12)};
}

}  // namespace tarsel::component::tls::handshake
