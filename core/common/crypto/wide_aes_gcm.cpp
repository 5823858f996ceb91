#include "common/crypto/wide_aes_gcm.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "common/crypto/errors.h"
#include "common/crypto/vaes256_gcm.h"
#include "common/crypto/vaes_gcm.h"

namespace tarsel::common::crypto {

void WideAesGcm::Seal(uint8_t* out, std::span<const uint8_t> nonce,
                      std::span<const uint8_t> plaintext, std::span<const uint8_t> additional) {
  const Tag tag = CryptApart(true, out, nonce, plaintext.data(), plaintext.size(), additional);
  std::memcpy(out + plaintext.size(), tag.data(), kTagSize);
}

Error WideAesGcm::Open(uint8_t* out, std::span<const uint8_t> nonce,
                       std::span<const uint8_t> ciphertext, std::span<const uint8_t> additional) {
  if (ciphertext.size() < kTagSize) return kAuthFailed;
  const size_t len = ciphertext.size() - kTagSize;
  // Kept before an in-place open overwrites the text (the tag itself is never written).
  Tag tag;
  std::memcpy(tag.data(), ciphertext.data() + len, kTagSize);
  const Tag expected = CryptApart(false, out, nonce, ciphertext.data(), len, additional);
  if (CRYPTO_memcmp(tag.data(), expected.data(), kTagSize) != 0) return kAuthFailed;
  return {};
}

#if !(defined(__x86_64__) && defined(__GNUC__))
// Elsewhere neither variant is built: the CPU never has them, and nothing may make one.
bool VaesGcmSupported() {
  return false;
}
bool Vaes256GcmSupported() {
  return false;
}
std::unique_ptr<WideAesGcm> NewVaesGcm(std::span<const uint8_t>) {
  std::abort();
}
std::unique_ptr<WideAesGcm> NewVaes256Gcm(std::span<const uint8_t>) {
  std::abort();
}
#endif

}  // namespace tarsel::common::crypto
