// ChaCha8-Poly1305: the RFC 8439 AEAD construction over 8-round ChaCha. Poly1305 comes from
// libsodium; only the reduced cipher is written here.
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "common/crypto/aead.h"
#include "common/crypto/chacha.h"
#include "common/crypto/errors.h"

namespace tarsel::common::crypto {
namespace {

constexpr int kRounds = 8;
constexpr size_t kPolyTag = 16;

// Writes the low byte first by shifting, so the result doesn't depend on the host's byte order.
void PutLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Holds its own copy of the key until destruction. Text is encrypted from block 1 on, because Tag
// uses block 0 of the same key and nonce as the Poly1305 key; the two must not overlap.
class Chacha8Poly1305 final : public Aead {
 public:
  explicit Chacha8Poly1305(std::span<const uint8_t> key) {
    if (sodium_init() < 0) std::abort();
    // Copies 32 bytes whatever the span's length, so the size check in NewChacha8Poly1305 has to
    // come first.
    std::memcpy(key_.data(), key.data(), key_.size());
  }
  ~Chacha8Poly1305() override { sodium_memzero(key_.data(), key_.size()); }

  size_t NonceSize() const override { return 12; }
  size_t Overhead() const override { return kPolyTag; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    // The length of nonce isn't checked here: the caller must supply at least 12 bytes, and later
    // ones are ignored.
    const auto n = std::span<const uint8_t, 12>(nonce.data(), 12);
    ChaChaXor(kRounds, key_, n, 1, plaintext.data(), out, plaintext.size());
    // The tag covers the ciphertext, so it is computed after encryption and written right behind
    // it; out needs 16 bytes more than the plaintext.
    Tag(n, additional, {out, plaintext.size()}, out + plaintext.size());
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    // Without this check the subtraction below would wrap around for inputs shorter than a tag.
    if (ciphertext.size() < kPolyTag) return kAuthFailed;
    const size_t len = ciphertext.size() - kPolyTag;
    const auto n = std::span<const uint8_t, 12>(nonce.data(), 12);
    uint8_t tag[kPolyTag];
    Tag(n, additional, ciphertext.first(len), tag);
    // The comparison takes constant time and precedes decryption, so a failed Open leaves out
    // untouched.
    if (sodium_memcmp(tag, ciphertext.data() + len, kPolyTag) != 0) return kAuthFailed;
    ChaChaXor(kRounds, key_, n, 1, ciphertext.data(), out, len);
    return {};
  }

 private:
  // Poly1305 keyed by block 0 over aad, pad, text, pad, both lengths (RFC 8439 section 2.8).
  void Tag(std::span<const uint8_t, 12> nonce, std::span<const uint8_t> aad,
           std::span<const uint8_t> text, uint8_t* tag) const {
    std::array<uint8_t, 64> block{};
    // XORing the key stream into zeros yields the stream itself; Poly1305 takes the first 32 of
    // these 64 bytes as its one-time key.
    ChaChaXor(kRounds, key_, nonce, 0, block.data(), block.data(), block.size());
    crypto_onetimeauth_poly1305_state st;
    crypto_onetimeauth_poly1305_init(&st, block.data());
    sodium_memzero(block.data(), block.size());
    static constexpr uint8_t kZeros[16] = {};
    crypto_onetimeauth_poly1305_update(&st, aad.data(), aad.size());
    // The outer remainder avoids a whole block of padding: 6 bytes get 10 zeros, while 16 bytes
    // get none instead of 16.
    crypto_onetimeauth_poly1305_update(&st, kZeros, (16 - aad.size() % 16) % 16);
    crypto_onetimeauth_poly1305_update(&st, text.data(), text.size());
    crypto_onetimeauth_poly1305_update(&st, kZeros, (16 - text.size() % 16) % 16);
    uint8_t lengths[16];
    PutLe64(lengths, aad.size());
    PutLe64(lengths + 8, text.size());
    crypto_onetimeauth_poly1305_update(&st, lengths, sizeof lengths);
    crypto_onetimeauth_poly1305_final(&st, tag);
  }

  std::array<uint8_t, 32> key_;
};

}  // namespace

Result<AeadPtr> NewChacha8Poly1305(std::span<const uint8_t> key) {
  if (key.size() != 32) return KeySizeError(32);
  return AeadPtr(std::make_unique<Chacha8Poly1305>(key));
}

}  // namespace tarsel::common::crypto
