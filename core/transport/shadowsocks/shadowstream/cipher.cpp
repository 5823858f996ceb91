/*
 * Turns a key into a shared cipher object that makes a new keystream for each IV. The factories at
 * the end check what their kind needs first and return an error if that fails; otherwise they wrap
 * the key and a Kind tag in a KeyedCipher. From then on the tag alone picks the IV length and the
 * keystream constructor. Key and tag do not change after construction.
 */
#include "transport/shadowsocks/shadowstream/cipher.h"

#include <cstdlib>
#include <vector>

#include "common/crypto/aead.h"

namespace tarsel::transport::shadowsocks::shadowstream {
namespace {

enum class Kind { kRc4Md5, kCtr, kCfb, kChacha20, kChacha20Ietf, kXchacha20 };

class KeyedCipher final : public Cipher {
 public:
  // Copies the key, so the caller's buffer need not outlive the cipher.
  KeyedCipher(Kind kind, std::span<const uint8_t> key)
      : kind_(kind), key_(key.begin(), key.end()) {}

  size_t IVSize() const override {
    switch (kind_) {
      case Kind::kChacha20:
        return 8;
      case Kind::kChacha20Ietf:
        return 12;
      case Kind::kXchacha20:
        return 24;
      // RC4-MD5 and both AES modes; for AES this is the block size, whatever the key length.
      default:
        return 16;
    }
  }
  KeyStreamPtr Encrypter(std::span<const uint8_t> iv) const override { return Make(iv, true); }
  KeyStreamPtr Decrypter(std::span<const uint8_t> iv) const override { return Make(iv, false); }

 private:
  // Only CFB needs the direction: its feedback is the ciphertext, which is the output when
  // encrypting but the input when decrypting. The other kinds XOR the same keystream both ways.
  KeyStreamPtr Make(std::span<const uint8_t> iv, bool encrypt) const {
    switch (kind_) {
      case Kind::kRc4Md5: {
        auto rc4 = crypto::NewRc4(crypto::Md5(key_, iv));
        if (!rc4) std::abort();  // checked when the cipher was made
        return std::move(*rc4);
      }
      case Kind::kCtr:
        return crypto::NewAesCtr(key_, iv);
      case Kind::kCfb:
        return crypto::NewAesCfb(key_, iv, encrypt);
      case Kind::kChacha20:
        return crypto::NewChacha20(key_, iv);
      case Kind::kChacha20Ietf:
        return crypto::NewChacha20Ietf(key_, iv);
      case Kind::kXchacha20:
        return crypto::NewXChacha20(key_, iv);
    }
    std::abort();
  }

  Kind kind_;
  std::vector<uint8_t> key_;
};

bool AesKeySize(size_t n) {
  return n == 16 || n == 24 || n == 32;
}

// Does not check the key. Callers must do so first, because Encrypter and Decrypter return no
// Result that could report a bad one.
Result<CipherPtr> Make(Kind kind, std::span<const uint8_t> key) {
  return CipherPtr(std::make_shared<KeyedCipher>(kind, key));
}

}  // namespace

Result<CipherPtr> RC4MD5(std::span<const uint8_t> key) {
  // RC4 comes from a provider that may be missing; find out now rather than per stream.
  auto probe = crypto::NewRc4(crypto::Md5(key));
  // MD5 gives RC4 a 16-byte key whatever the length of key, so no size check is needed.
  if (!probe) return probe.error();
  return Make(Kind::kRc4Md5, key);
}

Result<CipherPtr> AESCTR(std::span<const uint8_t> key) {
  if (!AesKeySize(key.size())) return common::crypto::AesKeySizeError(key.size());
  return Make(Kind::kCtr, key);
}

Result<CipherPtr> AESCFB(std::span<const uint8_t> key) {
  if (!AesKeySize(key.size())) return common::crypto::AesKeySizeError(key.size());
  return Make(Kind::kCfb, key);
}

Result<CipherPtr> ChaCha20(std::span<const uint8_t> key) {
  if (key.size() != 32) return KeySizeError(32);
  return Make(Kind::kChacha20, key);
}

Result<CipherPtr> Chacha20IETF(std::span<const uint8_t> key) {
  if (key.size() != 32) return KeySizeError(32);
  return Make(Kind::kChacha20Ietf, key);
}

Result<CipherPtr> Xchacha20(std::span<const uint8_t> key) {
  if (key.size() != 32) return KeySizeError(32);
  return Make(Kind::kXchacha20, key);
}

}  // namespace tarsel::transport::shadowsocks::shadowstream
