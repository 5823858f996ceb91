#include "transport/shadowtls/hmac.h"

#include <openssl/core_names.h>
#include <openssl/params.h>

#include <stdexcept>

namespace tarsel::transport::shadowtls {

namespace {

EVP_MAC* Sha1Hmac() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

}  // namespace

Hmac::Hmac(std::string key) : key_(std::move(key)) {
  Reset();
}

Hmac::Hmac(const Hmac& other) : key_(other.key_), ctx_(EVP_MAC_CTX_dup(other.ctx_.get())) {
  if (!ctx_) throw std::runtime_error("HMAC state copy failed");
}

Hmac& Hmac::operator=(const Hmac& other) {
  if (this != &other) *this = Hmac(other);
  return *this;
}

void Hmac::Reset() {
  ctx_.reset(EVP_MAC_CTX_new(Sha1Hmac()));
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (!ctx_ || EVP_MAC_init(ctx_.get(), reinterpret_cast<const unsigned char*>(key_.data()),
                            key_.size(), params) != 1) {
    throw std::runtime_error("HMAC-SHA1 unavailable");
  }
}

void Hmac::Write(std::span<const uint8_t> data) {
  if (!data.empty()) EVP_MAC_update(ctx_.get(), data.data(), data.size());
}

std::array<uint8_t, 20> Hmac::Sum() const {
  std::array<uint8_t, 20> out{};
  std::unique_ptr<EVP_MAC_CTX, Free> copy(EVP_MAC_CTX_dup(ctx_.get()));
  size_t n = 0;
  if (!copy || EVP_MAC_final(copy.get(), out.data(), &n, out.size()) != 1) {
    throw std::runtime_error("HMAC digest failed");
  }
  return out;
}

void HmacReset(Hmac& h, std::span<const uint8_t> server_random, uint8_t label) {
  h.Reset();
  h.Write(server_random);
  h.Write(std::span(&label, 1));
}

bool TagsEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  uint8_t diff = 0;
  for (size_t i = 0; i < 4; ++i)
    diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace tarsel::transport::shadowtls
