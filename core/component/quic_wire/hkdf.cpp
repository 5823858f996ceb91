/*
 * Computes HKDF extract and labelled expand through OpenSSL's EVP_PKEY interface. Both go through
 * one helper that runs a single derivation in the requested mode and aborts the process on
 * failure, so callers have no error to check. Extract condenses the input into one hash-length
 * key, which expand turns into outputs of the requested length.
 */
#include "component/quic_wire/hkdf.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace tarsel::component::quic_wire {

namespace {

const EVP_MD* Md(Hash hash) {
  return hash == Hash::kSha384 ? EVP_sha384() : EVP_sha256();
}

struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

// HKDF only fails in OpenSSL on allocation failure or a misuse of the API, neither of which a
// caller could recover from.
std::vector<uint8_t> Derive(Hash hash, int mode, std::span<const uint8_t> key,
                            std::span<const uint8_t> salt, std::span<const uint8_t> info,
                            size_t length) {
  std::vector<uint8_t> out(length);
  // Goes into the derive call as the buffer size and comes back as the bytes written, hence the
  // comparison at the end.
  size_t len = length;
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  // OpenSSL refuses a null pointer even for an empty key; any readable byte serves.
  static const uint8_t kEmpty = 0;
  // The chain stops at the first failure and fixes the order: init, mode, digest, key, optional
  // inputs, derive. An empty salt or info is skipped, so its possibly null pointer is not passed
  // on.
  const bool ok =
      ctx && EVP_PKEY_derive_init(ctx.get()) > 0 &&
      EVP_PKEY_CTX_set_hkdf_mode(ctx.get(), mode) > 0 &&
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), Md(hash)) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.empty() ? &kEmpty : key.data(),
                                 static_cast<int>(key.size())) > 0 &&
      (salt.empty() ||
       EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) > 0) &&
      (info.empty() ||
       EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) > 0) &&
      EVP_PKEY_derive(ctx.get(), out.data(), &len) > 0 && len == length;
  if (!ok) std::abort();
  return out;
}

}  // namespace

size_t HashLength(Hash hash) {
  return hash == Hash::kSha384 ? 48 : 32;
}

std::vector<uint8_t> HkdfExtract(Hash hash, std::span<const uint8_t> salt,
                                 std::span<const uint8_t> ikm) {
  return Derive(hash, EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, ikm, salt, {}, HashLength(hash));
}

std::vector<uint8_t> HkdfExpandLabel(Hash hash, std::span<const uint8_t> secret,
                                     std::string_view label, size_t length) {
  const std::string full = "tls13 " + std::string(label);
  // Two big-endian length bytes, the label's length, the label, then a zero context length. For
  // "quic key" and 16 bytes that is 00 10 0e, "tls13 quic key", 00. The full label has to stay
  // within 255 bytes.
  std::vector<uint8_t> info{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),
                            static_cast<uint8_t>(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);  // empty context
  return Derive(hash, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, secret, {}, info, length);
}

}  // namespace tarsel::component::quic_wire
