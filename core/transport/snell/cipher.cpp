/*
 * Derives AEAD keys from a pre-shared key and a salt, and wraps the derivation in cipher objects
 * for the Shadowsocks chunk stream. One class serves both cipher choices: its instances differ in
 * the key length and AEAD constructor handed in, and each request for an AEAD derives its key anew
 * from the stored psk. V4Aead follows the same derive, build and wipe steps without such an
 * object, since it gets psk and salt together.
 */
#include "transport/snell/cipher.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

namespace tarsel::transport::snell {
namespace {

using MakeAead = Result<common::crypto::AeadPtr> (*)(std::span<const uint8_t>);

class SnellCipher final : public shadowsocks::shadowaead::Cipher {
 public:
  SnellCipher(std::span<const uint8_t> psk, size_t key_size, MakeAead make)
      : psk_(psk.begin(), psk.end()), key_size_(key_size), make_(make) {}

  size_t KeySize() const override { return key_size_; }
  size_t SaltSize() const override { return kSaltSize; }
  Result<common::crypto::AeadPtr> Encrypter(std::span<const uint8_t> salt) const override {
    return Make(salt);
  }
  Result<common::crypto::AeadPtr> Decrypter(std::span<const uint8_t> salt) const override {
    return Make(salt);
  }

 private:
  Result<common::crypto::AeadPtr> Make(std::span<const uint8_t> salt) const {
    std::array<uint8_t, 32> key = Kdf(psk_, salt);
    // key_size_ may not exceed the 32 derived bytes; with 16, bytes 0 to 15 become the key.
    auto aead = make_(std::span<const uint8_t>(key.data(), key_size_));
    // Wipes all 32 bytes, as the unused half is key material too. The compiler may drop a plain
    // memset of a dying array, but not this call.
    sodium_memzero(key.data(), key.size());
    return aead;
  }

  // An owned copy, because the caller's span may end before the cipher does.
  std::vector<uint8_t> psk_;
  size_t key_size_;
  MakeAead make_;
};

}  // namespace

std::array<uint8_t, 32> Kdf(std::span<const uint8_t> psk, std::span<const uint8_t> salt) {
  static_assert(crypto_pwhash_SALTBYTES == kSaltSize);
  // crypto_pwhash takes the salt as a bare pointer and reads a fixed 16 bytes, so a shorter span
  // would be read past its end. sodium_init returns 1 when already initialised; only a negative
  // result is a failure.
  if (salt.size() != kSaltSize || sodium_init() < 0) std::abort();
  std::array<uint8_t, 32> out{};
  // 8 KiB is libsodium's smallest memory limit, so these parameters are always accepted;
  // a failure is a broken library.
  if (crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(psk.data()), psk.size(),
                    salt.data(), 3, 8 * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
    std::abort();
  return out;
}

shadowsocks::shadowaead::CipherPtr NewChacha20Poly1305(std::span<const uint8_t> psk) {
  return std::make_shared<SnellCipher>(psk, 32, common::crypto::NewChacha20Poly1305);
}

shadowsocks::shadowaead::CipherPtr NewAes128Gcm(std::span<const uint8_t> psk) {
  return std::make_shared<SnellCipher>(psk, 16, common::crypto::NewAesGcm);
}

Result<common::crypto::AeadPtr> V4Aead(std::span<const uint8_t> psk,
                                       std::span<const uint8_t> salt) {
  std::array<uint8_t, 32> key = Kdf(psk, salt);
  auto aead = common::crypto::NewAesGcm(std::span<const uint8_t>(key.data(), 16));
  sodium_memzero(key.data(), key.size());
  return aead;
}

}  // namespace tarsel::transport::snell
