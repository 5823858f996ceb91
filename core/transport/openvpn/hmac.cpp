/*
 * Computes HMACs through OpenSSL's EVP_MAC interface, with a context keyed for one call or with
 * contexts that a pool keeps for reuse. Both ways end in Finish, which feeds the parts in order
 * and cuts the tag to the digest's size. The pool's mutex guards just the list of idle contexts,
 * so hashing runs outside the lock, and the list grows to the largest number of Sum calls that
 * overlapped.
 */
#include "transport/openvpn/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>

namespace tarsel::transport::openvpn {

namespace {

EVP_MAC* HmacAlgorithm() {
  // Fetched once for the whole process; C++ makes the first initialisation of a local static
  // thread-safe.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

EVP_MAC_CTX* NewKeyed(const Digest& digest, Bytes key) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(HmacAlgorithm());
  OSSL_PARAM params[2] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                       const_cast<char*>(EVP_MD_get0_name(digest.md)), 0),
      OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key, but OpenSSL wants a non-null pointer for it.
  static const uint8_t kNone = 0;
  if (ctx == nullptr ||
      EVP_MAC_init(ctx, key.empty() ? &kNone : key.data(), key.size(), params) != 1)
    std::abort();  // only a broken OpenSSL fails here
  return ctx;
}

void Finish(EVP_MAC_CTX* ctx, std::initializer_list<Bytes> parts, uint8_t* out, size_t size) {
  for (Bytes p : parts)
    if (!p.empty()) EVP_MAC_update(ctx, p.data(), p.size());
  // The tag lands in a local buffer of the largest digest size, so out needs room for just size
  // bytes.
  uint8_t full[EVP_MAX_MD_SIZE];
  size_t len = 0;
  EVP_MAC_final(ctx, full, &len, sizeof full);
  std::copy_n(full, size, out);
}

}  // namespace

Result<Digest> newDataChannelAuth(std::string_view name) {
  if (name == "MD5") return Digest{EVP_md5(), 16};
  if (name == "SHA1") return Digest{EVP_sha1(), 20};
  if (name == "SHA256") return Digest{EVP_sha256(), 32};
  if (name == "SHA384") return Digest{EVP_sha384(), 48};
  if (name == "SHA512") return Digest{EVP_sha512(), 64};
  return Errorf("unsupported openvpn auth %q", name);
}

void HmacSum(const Digest& digest, Bytes key, std::initializer_list<Bytes> parts, uint8_t* out) {
  EVP_MAC_CTX* ctx = NewKeyed(digest, key);
  Finish(ctx, parts, out, digest.size);
  EVP_MAC_CTX_free(ctx);
}

HmacPool::HmacPool(const Digest& digest, Bytes key)
    : digest_(digest), key_(key.begin(), key.end()) {}

HmacPool::~HmacPool() {
  for (EVP_MAC_CTX* c : free_)
    EVP_MAC_CTX_free(c);
}

EVP_MAC_CTX* HmacPool::Take() {
  {
    std::lock_guard lock(mu_);
    if (!free_.empty()) {
      EVP_MAC_CTX* c = free_.back();
      free_.pop_back();
      // A null key restarts the state under the key it already holds.
      EVP_MAC_init(c, nullptr, 0, nullptr);
      return c;
    }
  }
  // The lock is already released here, so keying a new context does not hold up other callers.
  return NewKeyed(digest_, key_);
}

void HmacPool::Give(EVP_MAC_CTX* ctx) {
  std::lock_guard lock(mu_);
  free_.push_back(ctx);
}

void HmacPool::Sum(std::initializer_list<Bytes> parts, uint8_t* out) {
  EVP_MAC_CTX* ctx = Take();
  Finish(ctx, parts, out, digest_.size);
  Give(ctx);
}

bool ConstantTimeEqual(Bytes a, Bytes b) {
  if (a.size() != b.size()) return false;
  // A differing bit stays set: 0x0F against 0x0D leaves 0x02, which later equal bytes cannot
  // clear.
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= a[i] ^ b[i];
  return diff == 0;
}

}  // namespace tarsel::transport::openvpn
