#include "transport/shadowsocks/shadowaead/cipher.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdlib>
#include <string_view>

namespace tarsel::transport::shadowsocks::shadowaead {
namespace {

using MakeAead = Result<AeadPtr> (*)(std::span<const uint8_t>);

class SubkeyCipher final : public Cipher {
 public:
  SubkeyCipher(std::span<const uint8_t> psk, MakeAead make)
      : psk_(psk.begin(), psk.end()), make_(make) {}

  size_t KeySize() const override { return psk_.size(); }
  size_t SaltSize() const override { return psk_.size() <= 16 ? 16 : psk_.size(); }
  Result<AeadPtr> Encrypter(std::span<const uint8_t> salt) const override { return Make(salt); }
  Result<AeadPtr> Decrypter(std::span<const uint8_t> salt) const override { return Make(salt); }

 private:
  Result<AeadPtr> Make(std::span<const uint8_t> salt) const {
    std::vector<uint8_t> subkey = Subkey(psk_, salt);
    return make_(subkey);
  }

  std::vector<uint8_t> psk_;
  MakeAead make_;
};

Result<CipherPtr> Build(std::span<const uint8_t> psk, MakeAead make) {
  // Construct one AEAD from the key itself so that a wrong key size fails here.
  auto probe = make(psk);
  if (!probe) return probe.error();
  return CipherPtr(std::make_shared<SubkeyCipher>(psk, make));
}

}  // namespace

std::vector<uint8_t> Subkey(std::span<const uint8_t> psk, std::span<const uint8_t> salt) {
  static constexpr std::string_view kInfo = "ss-subkey";
  std::vector<uint8_t> out(psk.size());
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  if (ctx == nullptr) std::abort();
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(psk.data()), psk.size()),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()),
                         OSSL_PARAM_construct_octet_string(
                             OSSL_KDF_PARAM_INFO, const_cast<char*>(kInfo.data()), kInfo.size()),
                         OSSL_PARAM_construct_end()};
  // Output up to 255 hash lengths cannot fail; a failure is a broken library.
  if (EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) std::abort();
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

Result<CipherPtr> AESGCM(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAesGcm);
}
Result<CipherPtr> AESCCM(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAesCcm);
}
Result<CipherPtr> Chacha20Poly1305(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewChacha20Poly1305);
}
Result<CipherPtr> XChacha20Poly1305(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewXChacha20Poly1305);
}
Result<CipherPtr> Chacha8Poly1305(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewChacha8Poly1305);
}
Result<CipherPtr> XChacha8Poly1305(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewXChacha20Poly1305);
}
Result<CipherPtr> AESGCMSIV(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAesGcmSiv);
}
Result<CipherPtr> AEGIS128L(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAegis128L);
}
Result<CipherPtr> AEGIS256(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAegis256);
}
Result<CipherPtr> DeoxysII256(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewDeoxysII256);
}
Result<CipherPtr> Ascon128(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAscon128);
}
Result<CipherPtr> Ascon128a(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewAscon128a);
}
Result<CipherPtr> LeaGcm(std::span<const uint8_t> psk) {
  return Build(psk, common::crypto::NewLeaGcm);
}

}  // namespace tarsel::transport::shadowsocks::shadowaead
