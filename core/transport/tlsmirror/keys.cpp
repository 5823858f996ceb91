#include "transport/tlsmirror/keys.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/utils/base64.h"

namespace tarsel::transport::tlsmirror {

namespace {

constexpr std::string_view kEncryptionLabel =
    "v2ray-sp76YMKM-EkGrFUNL-rTJRJMkU:tlsmirror-encryption";
constexpr std::string_view kNonceMaskLabel = "v2ray-sp76YMKM-EkGrFUNL-rTJRJMkU:tlsmirror-noncemask";
constexpr std::string_view kWatermarkKeyLabel =
    "v2ray-xv64FXUU-GxMn8UYz-bTy6UDeE:tlsmirror-sequence-watermark-encryption";
constexpr std::string_view kWatermarkNonceLabel =
    "v2ray-xv64FXUU-GxMn8UYz-bTy6UDeE:tlsmirror-sequence-watermark-noncemask";
constexpr std::string_view kSecondaryLabel = "v2ray-sv77RCEY-e8AhYsbD-BmFC7XRK:tlsmirror-secondary";

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// One HKDF-Expand call with the secret used directly as the pseudo-random key. OpenSSL fails
// here only on allocation failure or API misuse, which no caller could recover from.
template <size_t N>
std::array<uint8_t, N> Expand(std::span<const uint8_t> secret, std::string_view label,
                              std::string_view suffix) {
  std::string info(label);
  info += suffix;
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<uint8_t, N> out{};
  if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) <= 0) std::abort();
  return out;
}

Error InvalidPrimaryKeySize() {
  return Error::New("tlsmirror: invalid primary key size");
}

// primary key || client random || server random
std::array<uint8_t, 96> SessionSecret(std::span<const uint8_t> primary_key,
                                      std::span<const uint8_t, 32> client_random,
                                      std::span<const uint8_t, 32> server_random) {
  std::array<uint8_t, 96> secret{};
  std::copy(primary_key.begin(), primary_key.end(), secret.begin());
  std::copy(client_random.begin(), client_random.end(), secret.begin() + 32);
  std::copy(server_random.begin(), server_random.end(), secret.begin() + 64);
  return secret;
}

}  // namespace

Result<PrimaryKey> DecodePrimaryKey(std::string_view text) {
  if (text.empty()) return Error::New("missing tlsmirror primary key");
  auto decoded = common::utils::DecodeStdBase64(text);
  if (!decoded.ok() || decoded->size() != 32) {
    return Error::New("tlsmirror primary key must be standard base64 and decode to 32 bytes");
  }
  PrimaryKey key{};
  std::copy(decoded->begin(), decoded->end(), key.begin());
  return key;
}

Result<RecordKey> DeriveEncryptionKey(std::span<const uint8_t> primary_key, std::string_view suffix,
                                      std::span<const uint8_t, 32> client_random,
                                      std::span<const uint8_t, 32> server_random) {
  if (primary_key.size() != 32) return InvalidPrimaryKeySize();
  const auto secret = SessionSecret(primary_key, client_random, server_random);
  return RecordKey{Expand<16>(secret, kEncryptionLabel, suffix),
                   Expand<12>(secret, kNonceMaskLabel, suffix)};
}

Result<WatermarkKey> DeriveSequenceWatermarkingKey(std::span<const uint8_t> primary_key,
                                                   std::string_view suffix,
                                                   std::span<const uint8_t, 32> client_random,
                                                   std::span<const uint8_t, 32> server_random) {
  if (primary_key.size() != 32) return InvalidPrimaryKeySize();
  const auto secret = SessionSecret(primary_key, client_random, server_random);
  return WatermarkKey{Expand<32>(secret, kWatermarkKeyLabel, suffix),
                      Expand<24>(secret, kWatermarkNonceLabel, suffix)};
}

Result<std::array<uint8_t, 16>> DeriveSecondaryKey(std::span<const uint8_t> primary_key,
                                                   std::string_view label) {
  if (primary_key.size() != 32) return InvalidPrimaryKeySize();
  return Expand<16>(primary_key, kSecondaryLabel, label);
}

Result<std::array<uint8_t, 16>> DeriveEnrollmentServerIdentifier(
    std::span<const uint8_t> primary_key) {
  return DeriveSecondaryKey(primary_key, kEnrollmentServerIdentifierLabel);
}

Result<RecordKey> DeriveEnrollmentRequestKey(std::span<const uint8_t> primary_key,
                                             std::span<const uint8_t, 32> client_random,
                                             std::span<const uint8_t, 32> server_random) {
  return DeriveEncryptionKey(primary_key, kEnrollmentRequestSuffix, client_random, server_random);
}

}  // namespace tarsel::transport::tlsmirror
