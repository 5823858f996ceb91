/*
 * Decodes the hex key setting into raw bytes and checks Ed25519 signatures with OpenSSL. Key text
 * that does not decode to exactly 32 bytes becomes an empty string, which the verifier turns away
 * by its length, so a malformed key leads to refusal and not to a separate error.
 */
#include "component/updater/update_signature.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#ifndef NV_UPDATE_PUBLIC_KEY
#define NV_UPDATE_PUBLIC_KEY ""
#endif

namespace tarsel::component::updater {

namespace {

// Two digits make one byte: "7f" gives 7 * 16 + 15 = 127. An odd length or a single non-hex
// character discards the whole text, so callers never see a partly decoded key.
std::string FromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return {};
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

}  // namespace

std::string UpdatePublicKey() {
  std::string_view hex = NV_UPDATE_PUBLIC_KEY;
#ifdef NV_TEST_SEAMS
  // Tests sign their packages with a key of their own.
  if (const char* key = std::getenv("NV_TEST_UPDATE_PUBLIC_KEY"); key && *key) hex = key;
#endif
  std::string raw = FromHex(hex);
  return raw.size() == 32 ? raw : std::string();
}

bool VerifyEd25519(std::string_view public_key, std::string_view message,
                   std::string_view signature) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument must stay null and the message is passed
  // whole in one call below.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // OpenSSL reports errors with values other than 0, so the result is compared with 1 and not
  // tested for truth.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace tarsel::component::updater
