#pragma once
// KeyStream: a stream cipher positioned in its keystream; each call XORs the next keystream
// bytes over a run of data (in place allowed). One object per stream direction.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "common/errors/result.h"

namespace tarsel::transport::shadowsocks::crypto {

class KeyStream {
 public:
  virtual ~KeyStream() = default;
  // dst and src have the same size; dst may be src.
  virtual void XorKeyStream(uint8_t* dst, std::span<const uint8_t> src) = 0;
};

using KeyStreamPtr = std::unique_ptr<KeyStream>;

// AES-CTR: the IV is the first counter block, a 128-bit big-endian integer.
KeyStreamPtr NewAesCtr(std::span<const uint8_t> key, std::span<const uint8_t> iv);
// AES-CFB with 128-bit segments; encryption and decryption differ.
KeyStreamPtr NewAesCfb(std::span<const uint8_t> key, std::span<const uint8_t> iv, bool encrypt);
// RC4 keyed with the key as given.
Result<KeyStreamPtr> NewRc4(std::span<const uint8_t> key);
// ChaCha20 with an 8-byte nonce and a 64-bit block counter from 0.
KeyStreamPtr NewChacha20(std::span<const uint8_t> key, std::span<const uint8_t> nonce);
// ChaCha20 with a 12-byte nonce and a 32-bit block counter from 0 that wraps to 0.
KeyStreamPtr NewChacha20Ietf(std::span<const uint8_t> key, std::span<const uint8_t> nonce);
// XChaCha20 with a 24-byte nonce.
KeyStreamPtr NewXChacha20(std::span<const uint8_t> key, std::span<const uint8_t> nonce);

// MD5 of the concatenated parts.
std::array<uint8_t, 16> Md5(std::span<const uint8_t> a, std::span<const uint8_t> b = {});

}  // namespace tarsel::transport::shadowsocks::crypto
