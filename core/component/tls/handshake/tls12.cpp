/*
 * Looks up TLS 1.2 cipher suites, runs the TLS 1.2 PRF through OpenSSL's KDF interface, and packs
 * record keys into a flat byte string and back. The packed form carries only the suite id, and
 * decoding turns that id back into a pointer into the constant table, so the pointer stays valid
 * for the whole program.
 */
#include "component/tls/handshake/tls12.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstdlib>
#include <string>

namespace tarsel::component::tls::handshake {

namespace {

// The last two digests are separate choices: 0xc013 authenticates records with SHA-1 but derives
// its keys with SHA-256. AEAD suites have no record MAC, so theirs is null and must be tested
// before it is called.
const CipherSuite12 kTls12Suites[] = {
    {0xc02b, true, BulkCipher::kAesGcm, 16, nullptr, EVP_sha256},
    {0xc02f, false, BulkCipher::kAesGcm, 16, nullptr, EVP_sha256},
    {0xc02c, true, BulkCipher::kAesGcm, 32, nullptr, EVP_sha384},
    {0xc030, false, BulkCipher::kAesGcm, 32, nullptr, EVP_sha384},
    {0xcca9, true, BulkCipher::kChacha20Poly1305, 32, nullptr, EVP_sha256},
    {0xcca8, false, BulkCipher::kChacha20Poly1305, 32, nullptr, EVP_sha256},
    {0xc009, true, BulkCipher::kAesCbc, 16, EVP_sha1, EVP_sha256},
    {0xc00a, true, BulkCipher::kAesCbc, 32, EVP_sha1, EVP_sha256},
    {0xc013, false, BulkCipher::kAesCbc, 16, EVP_sha1, EVP_sha256},
    {0xc014, false, BulkCipher::kAesCbc, 32, EVP_sha1, EVP_sha256},
    {0xc023, true, BulkCipher::kAesCbc, 16, EVP_sha256, EVP_sha256},
    {0xc024, true, BulkCipher::kAesCbc, 32, EVP_sha384, EVP_sha384},
    {0xc027, false, BulkCipher::kAesCbc, 16, EVP_sha256, EVP_sha256},
    {0xc028, false, BulkCipher::kAesCbc, 32, EVP_sha384, EVP_sha384},
};

}  // namespace

const CipherSuite12* CipherSuite12ById(uint16_t id) {
  for (const auto& s : kTls12Suites)
    if (s.id == id) return &s;
  return nullptr;
}

Bytes Prf12(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
            std::span<const uint8_t> seed, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  // There is no error return, so a missing KDF or a failed derivation ends the process instead of
  // yielding unusable keys.
  if (kdf == nullptr) std::abort();
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the KDF, so this one can be dropped at once.
  EVP_KDF_free(kdf);
  // The KDF takes one seed, and the PRF defines its input as the label followed by the seed.
  Bytes full_seed(label.begin(), label.end());
  full_seed.insert(full_seed.end(), seed.begin(), seed.end());
  // These entries point at the caller's secret and at full_seed without copying, so both must stay
  // alive and unchanged until the derive call.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                       const_cast<char*>(EVP_MD_get0_name(md)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, full_seed.data(), full_seed.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  if (ctx == nullptr || EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) std::abort();
  EVP_KDF_CTX_free(ctx);
  return out;
}

Bytes EncodeKeys12(uint16_t suite, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                   std::span<const uint8_t> mac_key) {
  Bytes out;
  WireWriter w(out);
  w.U16(suite);
  // One-byte lengths limit each field to 255 bytes. A 16-byte key, a 4-byte salt and no MAC key
  // give 2 + 17 + 5 + 1 = 25 bytes.
  w.PutVector(1, key);
  w.PutVector(1, iv);
  w.PutVector(1, mac_key);
  return out;
}

Keys12 DecodeKeys12(std::span<const uint8_t> data) {
  Keys12 k;
  WireReader r(data);
  uint16_t id = 0;
  // Leftover bytes are refused as well as missing ones, and the fresh return value drops any
  // fields already read.
  if (!r.U16(id) || !r.VectorBytes(1, k.key) || !r.VectorBytes(1, k.iv) ||
      !r.VectorBytes(1, k.mac_key) || !r.Empty())
    return {};
  // An unknown id leaves the suite null while the key fields stay filled, so callers must test the
  // suite first.
  k.suite = CipherSuite12ById(id);
  return k;
}

}  // namespace tarsel::component::tls::handshake
