#pragma once
// The seal and open of a cipher whose one pass over the text both encrypts or decrypts and
// computes the tag (AEGIS, Ascon): `Cipher` derives from OnePassAead<Cipher> and gives
//   void Pass(std::span<const uint8_t> nonce, std::span<const uint8_t> aad, const uint8_t* in,
//             uint8_t* out, size_t len, bool decrypt, uint8_t* tag) const;
// which writes its tag of Overhead() bytes (at most 32) to `tag`.
#include <sodium.h>

#include <cstdint>
#include <span>

#include "common/crypto/aead.h"
#include "common/crypto/open_aside.h"

namespace tarsel::common::crypto {

template <class Cipher>
class OnePassAead : public Aead {
 public:
  static constexpr size_t kMaxTag = 32;

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) final {
    Self().Pass(nonce, additional, plaintext.data(), out, plaintext.size(), false,
                out + plaintext.size());
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) final {
    const size_t tag_size = Overhead();
    if (ciphertext.size() < tag_size) return kAuthFailed;
    const size_t len = ciphertext.size() - tag_size;
    return OpenAside(out, len, [&](uint8_t* plain) {
      uint8_t tag[kMaxTag];
      Self().Pass(nonce, additional, ciphertext.data(), plain, len, true, tag);
      return sodium_memcmp(tag, ciphertext.data() + len, tag_size) == 0;
    });
  }

 private:
  const Cipher& Self() const { return static_cast<const Cipher&>(*this); }
};

}  // namespace tarsel::common::crypto
