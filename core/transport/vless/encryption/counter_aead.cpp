/*
 * Derives a cipher key from a context and a shared key, then seals and opens under a nonce it
 * counts itself. Seal and Open step the counter before they use it, so the two sides agree only if
 * they handle the same messages in the same order.
 */
#include "transport/vless/encryption/counter_aead.h"

#include <cstdlib>
#include <string_view>

#include "common/crypto/blake3.h"

namespace tarsel::transport::vless::encryption {

CounterAead::CounterAead(std::span<const uint8_t> context, std::span<const uint8_t> key,
                         bool use_aes) {
  std::array<uint8_t, 32> derived{};
  common::crypto::Blake3::DeriveKey(
      std::string_view(reinterpret_cast<const char*>(context.data()), context.size()), key,
      derived);
  auto made =
      use_aes ? common::crypto::NewAesGcm(derived) : common::crypto::NewChacha20Poly1305(derived);
  // Both ciphers take any 32-byte key; a failure here is a broken crypto library.
  if (!made) std::abort();
  aead_ = std::move(*made);
}

// Carries from the last byte towards the first: 00 FF at the end becomes 01 00. Twelve 0xFF bytes
// wrap to zero, a value that counting from the start skips, since the first message gets 1.
void CounterAead::Increment() {
  for (size_t i = nonce_.size(); i-- > 0;) {
    if (++nonce_[i] != 0) return;
  }
}

void CounterAead::Seal(uint8_t* out, std::span<const uint8_t> plaintext,
                       std::span<const uint8_t> additional) {
  Increment();
  aead_->Seal(out, nonce_, plaintext, additional);
}

void CounterAead::SealWith(const Nonce& nonce, uint8_t* out, std::span<const uint8_t> plaintext,
                           std::span<const uint8_t> additional) {
  aead_->Seal(out, nonce, plaintext, additional);
}

Error CounterAead::Open(uint8_t* out, std::span<const uint8_t> ciphertext,
                        std::span<const uint8_t> additional) {
  Increment();
  return aead_->Open(out, nonce_, ciphertext, additional);
}

Error CounterAead::OpenWith(const Nonce& nonce, uint8_t* out, std::span<const uint8_t> ciphertext,
                            std::span<const uint8_t> additional) {
  return aead_->Open(out, nonce, ciphertext, additional);
}

}  // namespace tarsel::transport::vless::encryption
