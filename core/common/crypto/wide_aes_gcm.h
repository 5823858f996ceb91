#pragma once
// AES-GCM on the CPU's wide AES instructions (the 512-bit variant, else the 256-bit one), with
// the tag kept apart from the text: OpenSSL's cipher interface hands over a record and its tag
// separately, and the tag to check may come at any time before the end.
#include <array>
#include <memory>
#include <span>

#include "common/crypto/aead.h"

namespace tarsel::common::crypto {

class WideAesGcm : public Aead {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  using Tag = std::array<uint8_t, kTagSize>;

  // Both variants seal and open through CryptApart.
  size_t NonceSize() const final { return kNonceSize; }
  size_t Overhead() const final { return kTagSize; }
  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) final;
  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) final;

  // Encrypts (sealing) or decrypts `len` bytes from `in` to `out` (the same place or apart)
  // with a 12-byte nonce, and returns the tag of the ciphertext: the one to send when sealing,
  // the one to compare with when opening (nothing is checked here).
  virtual Tag CryptApart(bool sealing, uint8_t* out, std::span<const uint8_t> nonce,
                         const uint8_t* in, size_t len,
                         std::span<const uint8_t> additional) const = 0;
};

// True when this CPU runs one of the wide variants (NewAesGcm then takes it).
bool WideAesGcmSupported();

// Only when WideAesGcmSupported(); the key is 16, 24 or 32 bytes.
std::unique_ptr<WideAesGcm> NewWideAesGcm(std::span<const uint8_t> key);

}  // namespace tarsel::common::crypto
