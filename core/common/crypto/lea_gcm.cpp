// LEA-GCM on Crypto++'s LEA and GCM (OpenSSL and libsodium have no LEA).
#include <cryptopp/gcm.h>
#include <cryptopp/lea.h>
#include <sodium.h>

#include <cstring>

#include "common/crypto/aead.h"
#include "common/crypto/errors.h"
#include "common/crypto/open_aside.h"

namespace tarsel::common::crypto {
namespace lea_gcm {

constexpr size_t kNonce = 12, kTag = 16;

// Encryption and decryption have separate keyed objects, both of which change state while they
// process a message. One instance must therefore not run two seals, or two opens, at the same
// time.
class LeaGcm final : public Aead {
 public:
  explicit LeaGcm(std::span<const uint8_t> key) {
    // The nonce is given per message; the key's tables are set up once.
    const uint8_t zero[kNonce] = {};
    // Crypto++ throws on a key length LEA does not have, so NewLeaGcm checks the size before
    // constructing this class.
    encrypt_.SetKeyWithIV(key.data(), key.size(), zero, kNonce);
    decrypt_.SetKeyWithIV(key.data(), key.size(), zero, kNonce);
  }

  size_t NonceSize() const override { return kNonce; }
  size_t Overhead() const override { return kTag; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    // Writes the ciphertext and then the tag, so out needs plaintext.size() + 16 bytes: 29 bytes
    // in give 45 out. The nonce must hold 12 bytes, as kNonce is passed and not its own size.
    encrypt_.EncryptAndAuthenticate(out, out + plaintext.size(), kTag, nonce.data(), kNonce,
                                    additional.data(), additional.size(), plaintext.data(),
                                    plaintext.size());
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    // Checked before the subtraction, which would wrap around for shorter input. Exactly 16 bytes
    // is a valid length and means an empty plaintext with its tag.
    if (ciphertext.size() < kTag) return kAuthFailed;
    const size_t len = ciphertext.size() - kTag;
    // The library writes the plaintext before it checks the tag.
    return OpenAside(out, len, [&](uint8_t* plain) {
      return decrypt_.DecryptAndVerify(plain, ciphertext.data() + len, kTag, nonce.data(), kNonce,
                                       additional.data(), additional.size(), ciphertext.data(),
                                       len);
    });
  }

 private:
  CryptoPP::GCM<CryptoPP::LEA>::Encryption encrypt_;
  CryptoPP::GCM<CryptoPP::LEA>::Decryption decrypt_;
};

}  // namespace lea_gcm

Result<AeadPtr> NewLeaGcm(std::span<const uint8_t> key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32)
    return Errorf("crypto/lea: invalid key size %d", key.size());
  return AeadPtr(std::make_unique<lea_gcm::LeaGcm>(key));
}

}  // namespace tarsel::common::crypto
