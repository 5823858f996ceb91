#include "common/crypto/aead.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/crypto/errors.h"
#include "common/crypto/vaes256_gcm.h"
#include "common/crypto/vaes_gcm.h"
#include "common/crypto/wide_aes_gcm.h"

namespace tarsel::common::crypto {
namespace {

constexpr size_t kAeadTag = 16;

// Library failures other than a wrong tag mean a broken build or memory exhaustion.
void Check(int ok) {
  if (ok != 1) std::abort();
}

const EVP_CIPHER* AesGcm(size_t key) {
  return key == 16 ? EVP_aes_128_gcm() : key == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
}

const EVP_CIPHER* AesCcm(size_t key) {
  return key == 16 ? EVP_aes_128_ccm() : key == 24 ? EVP_aes_192_ccm() : EVP_aes_256_ccm();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

CtxPtr NewCtx() {
  CtxPtr c(EVP_CIPHER_CTX_new());
  if (!c) std::abort();
  return c;
}

// Hands the associated data to a context started for either direction; none is no call.
void UpdateAdditional(EVP_CIPHER_CTX* c, std::span<const uint8_t> additional) {
  if (additional.empty()) return;
  int n = 0;
  Check(EVP_CipherUpdate(c, nullptr, &n, additional.data(), static_cast<int>(additional.size())));
}

// Ends a seal: what the cipher still holds goes to `rest` (the end of the text written so far),
// and the tag to `tag`.
void FinishSeal(EVP_CIPHER_CTX* c, uint8_t* rest, uint8_t* tag) {
  int f = 0;
  Check(EVP_EncryptFinal_ex(c, rest, &f));
  Check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_GET_TAG, kAeadTag, tag));
}

// GCM and ChaCha20-Poly1305: the key is set once per context; each message only sets its nonce.
class EvpAead final : public Aead {
 public:
  EvpAead(const EVP_CIPHER* cipher, std::span<const uint8_t> key) : enc_(NewCtx()), dec_(NewCtx()) {
    Check(EVP_EncryptInit_ex(enc_.get(), cipher, nullptr, key.data(), nullptr));
    Check(EVP_DecryptInit_ex(dec_.get(), cipher, nullptr, key.data(), nullptr));
  }

  size_t NonceSize() const override { return 12; }
  size_t Overhead() const override { return kAeadTag; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    EVP_CIPHER_CTX* c = enc_.get();
    Check(EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()));
    UpdateAdditional(c, additional);
    // The final call writes behind the text, not behind the associated data's count.
    int written = 0;
    if (!plaintext.empty())
      Check(EVP_EncryptUpdate(c, out, &written, plaintext.data(),
                              static_cast<int>(plaintext.size())));
    FinishSeal(c, out + written, out + plaintext.size());
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    if (ciphertext.size() < kAeadTag) return kAuthFailed;
    EVP_CIPHER_CTX* c = dec_.get();
    const size_t len = ciphertext.size() - kAeadTag;
    // The tag is copied first: an in-place open overwrites nothing past the text, but the
    // library wants a writable tag buffer.
    std::array<uint8_t, kAeadTag> tag;
    std::memcpy(tag.data(), ciphertext.data() + len, kAeadTag);
    Check(EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce.data()));
    UpdateAdditional(c, additional);
    // As in Seal; `out` may be null for an empty text.
    int written = 0;
    if (len > 0)
      Check(EVP_DecryptUpdate(c, out, &written, ciphertext.data(), static_cast<int>(len)));
    Check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kAeadTag, tag.data()));
    int f = 0;
    if (EVP_DecryptFinal_ex(c, out + written, &f) != 1) return kAuthFailed;
    return {};
  }

 private:
  CtxPtr enc_;
  CtxPtr dec_;
};

// CCM needs the message length and (when opening) the tag before the data, so every message
// starts from the cipher again.
class CcmAead final : public Aead {
 public:
  explicit CcmAead(std::span<const uint8_t> key)
      : cipher_(AesCcm(key.size())), key_(key.begin(), key.end()), ctx_(NewCtx()) {}

  size_t NonceSize() const override { return 12; }
  size_t Overhead() const override { return kAeadTag; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    EVP_CIPHER_CTX* c = ctx_.get();
    Start(c, 1, nullptr, nonce);
    int n = 0;
    Check(EVP_EncryptUpdate(c, nullptr, &n, nullptr, static_cast<int>(plaintext.size())));
    UpdateAdditional(c, additional);
    Check(EVP_EncryptUpdate(c, out, &n, plaintext.data(), static_cast<int>(plaintext.size())));
    FinishSeal(c, out + n, out + plaintext.size());
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    if (ciphertext.size() < kAeadTag) return kAuthFailed;
    const size_t len = ciphertext.size() - kAeadTag;
    std::array<uint8_t, kAeadTag> tag;
    std::memcpy(tag.data(), ciphertext.data() + len, kAeadTag);
    EVP_CIPHER_CTX* c = ctx_.get();
    Start(c, 0, tag.data(), nonce);
    int n = 0;
    Check(EVP_DecryptUpdate(c, nullptr, &n, nullptr, static_cast<int>(len)));
    UpdateAdditional(c, additional);
    // Empty data still runs the update: that is where CCM checks the tag.
    uint8_t dummy = 0;
    if (EVP_DecryptUpdate(c, len ? out : &dummy, &n, len ? ciphertext.data() : &dummy,
                          static_cast<int>(len)) != 1)
      return kAuthFailed;
    return {};
  }

 private:
  void Start(EVP_CIPHER_CTX* c, int enc, uint8_t* tag, std::span<const uint8_t> nonce) {
    Check(EVP_CipherInit_ex(c, cipher_, nullptr, nullptr, nullptr, enc));
    Check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr));
    Check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kAeadTag, tag));
    Check(EVP_CipherInit_ex(c, nullptr, nullptr, key_.data(), nonce.data(), enc));
  }

  const EVP_CIPHER* cipher_;
  std::vector<uint8_t> key_;
  CtxPtr ctx_;
};

// XChaCha20-Poly1305: the HChaCha20 subkey of the nonce's first 16 bytes, then ChaCha20-Poly1305
// through OpenSSL with the nonce's last 8 bytes behind four zero bytes. The same bytes as the
// one-call library AEAD, about twice as fast on long texts.
class XChachaAead final : public Aead {
 public:
  explicit XChachaAead(std::span<const uint8_t> key) : enc_(NewCtx()), dec_(NewCtx()) {
    if (sodium_init() < 0) std::abort();
    std::memcpy(key_.data(), key.data(), key_.size());
    Check(EVP_EncryptInit_ex(enc_.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr));
    Check(EVP_DecryptInit_ex(dec_.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr));
  }
  ~XChachaAead() override { sodium_memzero(key_.data(), key_.size()); }

  size_t NonceSize() const override { return crypto_aead_xchacha20poly1305_ietf_NPUBBYTES; }
  size_t Overhead() const override { return kAeadTag; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    EVP_CIPHER_CTX* c = enc_.get();
    Start(c, nonce);
    UpdateAdditional(c, additional);
    int written = 0;
    if (!plaintext.empty())
      Check(EVP_EncryptUpdate(c, out, &written, plaintext.data(),
                              static_cast<int>(plaintext.size())));
    FinishSeal(c, out + written, out + plaintext.size());
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    if (ciphertext.size() < kAeadTag) return kAuthFailed;
    EVP_CIPHER_CTX* c = dec_.get();
    const size_t len = ciphertext.size() - kAeadTag;
    std::array<uint8_t, kAeadTag> tag;
    std::memcpy(tag.data(), ciphertext.data() + len, kAeadTag);
    Start(c, nonce);
    UpdateAdditional(c, additional);
    int written = 0;
    if (len > 0)
      Check(EVP_DecryptUpdate(c, out, &written, ciphertext.data(), static_cast<int>(len)));
    Check(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kAeadTag, tag.data()));
    int f = 0;
    if (EVP_DecryptFinal_ex(c, out + written, &f) != 1) {
      // The text was written before the tag was known to be wrong: none of it is left behind.
      if (len > 0) sodium_memzero(out, len);
      return kAuthFailed;
    }
    return {};
  }

 private:
  // Keys the context for one message: the subkey changes with every nonce.
  void Start(EVP_CIPHER_CTX* c, std::span<const uint8_t> nonce) {
    std::array<uint8_t, crypto_core_hchacha20_OUTPUTBYTES> subkey;
    crypto_core_hchacha20(subkey.data(), nonce.data(), key_.data(), nullptr);
    std::array<uint8_t, 12> iv{};
    std::memcpy(iv.data() + 4, nonce.data() + 16, 8);
    Check(EVP_CipherInit_ex(c, nullptr, nullptr, subkey.data(), iv.data(), -1));
    sodium_memzero(subkey.data(), subkey.size());
  }

  std::array<uint8_t, crypto_aead_xchacha20poly1305_ietf_KEYBYTES> key_;
  CtxPtr enc_;
  CtxPtr dec_;
};

bool AesKeySize(size_t n) {
  return n == 16 || n == 24 || n == 32;
}

}  // namespace

Error AesKeySizeError(size_t size) {
  return Errorf("crypto/aes: invalid key size %d", size);
}

bool WideAesGcmSupported() {
  static const bool supported = VaesGcmSupported() || Vaes256GcmSupported();
  return supported;
}

std::unique_ptr<WideAesGcm> NewWideAesGcm(std::span<const uint8_t> key) {
  static const bool vaes = VaesGcmSupported();
  return vaes ? NewVaesGcm(key) : NewVaes256Gcm(key);
}

Result<AeadPtr> NewAesGcm(std::span<const uint8_t> key) {
  if (!AesKeySize(key.size())) return AesKeySizeError(key.size());
  if (WideAesGcmSupported()) return AeadPtr(NewWideAesGcm(key));
  return NewOpenSslAesGcm(key);
}

Result<AeadPtr> NewOpenSslAesGcm(std::span<const uint8_t> key) {
  if (!AesKeySize(key.size())) return AesKeySizeError(key.size());
  return AeadPtr(std::make_unique<EvpAead>(AesGcm(key.size()), key));
}

Result<AeadPtr> NewAesCcm(std::span<const uint8_t> key) {
  if (!AesKeySize(key.size())) return AesKeySizeError(key.size());
  return AeadPtr(std::make_unique<CcmAead>(key));
}

Result<AeadPtr> NewChacha20Poly1305(std::span<const uint8_t> key) {
  if (key.size() != 32) return KeySizeError(32);
  return AeadPtr(std::make_unique<EvpAead>(EVP_chacha20_poly1305(), key));
}

Result<AeadPtr> NewXChacha20Poly1305(std::span<const uint8_t> key) {
  if (key.size() != 32) return KeySizeError(32);
  return AeadPtr(std::make_unique<XChachaAead>(key));
}

}  // namespace tarsel::common::crypto
