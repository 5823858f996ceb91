#include "component/tls/handshake/key_schedule.h"

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <cstdlib>

namespace tarsel::component::tls::handshake {

namespace {

// Failures here mean a broken library or exhausted memory, not bad input.
void Check(bool ok) {
  if (!ok) std::abort();
}

Bytes Hkdf(int mode, const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> salt,
           std::span<const uint8_t> info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  Check(kdf != nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  Check(ctx != nullptr);
  const char* digest = EVP_MD_get0_name(md);
  OSSL_PARAM params[6];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
  params[n++] =
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0);
  // An empty key must still be given: HKDF-Extract of TLS takes zeros of the hash length.
  static const uint8_t kNothing = 0;
  params[n++] = OSSL_PARAM_construct_octet_string(
      OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(key.empty() ? &kNothing : key.data()), key.size());
  if (!salt.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                    const_cast<uint8_t*>(salt.data()), salt.size());
  if (!info.empty())
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                                    const_cast<uint8_t*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  Bytes out(length);
  Check(EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1);
  EVP_KDF_CTX_free(ctx);
  return out;
}

}  // namespace

Bytes Hash(const EVP_MD* md, std::span<const uint8_t> data) {
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  Check(EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr) == 1);
  return out;
}

Bytes Hmac(const EVP_MD* md, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int n = 0;
  static const uint8_t kNothing = 0;
  Check(HMAC(md, key.empty() ? &kNothing : key.data(), static_cast<int>(key.size()), data.data(),
             data.size(), out.data(), &n) != nullptr);
  return out;
}

Bytes HkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
  const Bytes zeros(static_cast<size_t>(EVP_MD_get_size(md)), 0);
  return Hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, md, ikm.empty() ? zeros : ikm,
              salt.empty() ? std::span<const uint8_t>(zeros) : salt, {},
              static_cast<size_t>(EVP_MD_get_size(md)));
}

Bytes HkdfExpand(const EVP_MD* md, std::span<const uint8_t> prk, std::span<const uint8_t> info,
                 size_t length) {
  return Hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, md, prk, {}, info, length);
}

Bytes ExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                  std::span<const uint8_t> context, size_t length) {
  Bytes info;
  WireWriter w(info);
  w.U16(static_cast<uint16_t>(length));
  const size_t mark = w.Open(1);
  w.Put(std::string("tls13 "));
  w.Put(std::string(label));
  w.Close(mark);
  w.PutVector(1, context);
  return HkdfExpand(md, secret, info, length);
}

Bytes DeriveSecret(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                   std::span<const uint8_t> transcript) {
  return ExpandLabel(md, secret, label, Hash(md, transcript),
                     static_cast<size_t>(EVP_MD_get_size(md)));
}

Bytes NextTrafficSecret(const EVP_MD* md, std::span<const uint8_t> secret) {
  return ExpandLabel(md, secret, "traffic upd", {}, static_cast<size_t>(EVP_MD_get_size(md)));
}

Bytes ExportKeyingMaterial(const EVP_MD* md, std::span<const uint8_t> exporter_master,
                           std::string_view label, std::span<const uint8_t> context,
                           size_t length) {
  const Bytes secret = DeriveSecret(md, exporter_master, label, {});
  return ExpandLabel(md, secret, "exporter", Hash(md, context), length);
}

}  // namespace tarsel::component::tls::handshake
