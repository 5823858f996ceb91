#pragma once
// The Shadowsocks stream ciphers: a keystream XORed over the data, no authentication. Every
// stream direction and every datagram starts with a random IV that selects the keystream.
#include <cstdint>
#include <memory>
#include <span>

#include "common/errors/result.h"
#include "transport/shadowsocks/crypto/errors.h"
#include "transport/shadowsocks/crypto/keystream.h"

namespace tarsel::transport::shadowsocks::shadowstream {

using crypto::KeySizeError;
using crypto::KeyStream;
using crypto::KeyStreamPtr;

class Cipher {
 public:
  virtual ~Cipher() = default;
  virtual size_t IVSize() const = 0;
  // iv has IVSize() bytes.
  virtual KeyStreamPtr Encrypter(std::span<const uint8_t> iv) const = 0;
  virtual KeyStreamPtr Decrypter(std::span<const uint8_t> iv) const = 0;
};

using CipherPtr = std::shared_ptr<const Cipher>;

// RC4 keyed with MD5(key || IV); any key length; 16-byte IV.
Result<CipherPtr> RC4MD5(std::span<const uint8_t> key);
// AES-CTR and AES-CFB128 for 16, 24 or 32-byte keys; 16-byte IV.
Result<CipherPtr> AESCTR(std::span<const uint8_t> key);
Result<CipherPtr> AESCFB(std::span<const uint8_t> key);
// ChaCha20 with an 8-byte IV, with a 12-byte IV (IETF layout), and XChaCha20 with a 24-byte
// IV; 32-byte keys.
Result<CipherPtr> ChaCha20(std::span<const uint8_t> key);
Result<CipherPtr> Chacha20IETF(std::span<const uint8_t> key);
Result<CipherPtr> Xchacha20(std::span<const uint8_t> key);

}  // namespace tarsel::transport::shadowsocks::shadowstream
