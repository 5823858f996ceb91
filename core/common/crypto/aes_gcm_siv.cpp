// AES-GCM-SIV (RFC 8452): nonce-misuse-resistant AES. OpenSSL 3.0 does not offer it, so the
// construction is written here; the AES block function is OpenSSL's (ECB, hardware where present).
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/crypto/aead.h"
#include "common/crypto/errors.h"
#include "common/crypto/polyval.h"

namespace tarsel::common::crypto {
namespace aes_gcm_siv {

constexpr size_t kBlock = 16;
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
// Counter blocks encrypted per OpenSSL call.
constexpr size_t kBatchBlocks = 64;

struct EcbFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ecb = std::unique_ptr<EVP_CIPHER_CTX, EcbFree>;

// Any size but 16 selects AES-256, which reads 32 bytes from the key, so callers must pass exactly
// 16 or 32. NewAesGcmSiv checks this for the master key, and Derive passes the same size on.
// Failure aborts, so the returned context is never null.
Ecb NewEcb(std::span<const uint8_t> key) {
  Ecb c(EVP_CIPHER_CTX_new());
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
  if (!c || EVP_EncryptInit_ex(c.get(), cipher, nullptr, key.data(), nullptr) != 1) std::abort();
  EVP_CIPHER_CTX_set_padding(c.get(), 0);
  return c;
}

// Encrypts whole blocks; OpenSSL failing on ECB blocks would be a broken library.
void EncryptBlocks(EVP_CIPHER_CTX* c, const uint8_t* in, uint8_t* out, size_t len) {
  int n = 0;
  if (EVP_EncryptUpdate(c, out, &n, in, static_cast<int>(len)) != 1) std::abort();
}

// master_ only generates keys: every message derives its own hash key and encryption key from it
// and the nonce, and the text is never encrypted under master_ itself.
class AesGcmSiv final : public Aead {
 public:
  explicit AesGcmSiv(std::span<const uint8_t> key) : key_size_(key.size()), master_(NewEcb(key)) {}

  size_t NonceSize() const override { return kNonce; }
  size_t Overhead() const override { return kTag; }

  // Needs plaintext.size() + 16 bytes at out: the ciphertext, then the tag.
  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    Keys keys = Derive(nonce);
    uint8_t tag[kTag];
    Tag(keys, nonce, additional, plaintext, tag);
    // The tag must come from the plaintext before an in-place seal overwrites it.
    Ctr(keys.enc.get(), tag, plaintext.data(), out, plaintext.size());
    std::memcpy(out + plaintext.size(), tag, kTag);
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    // Comes before the subtraction, which is unsigned and would wrap for, say, 5 bytes. Exactly 16
    // bytes pass: a sealed empty message is a bare tag.
    if (ciphertext.size() < kTag) return kAuthFailed;
    const size_t len = ciphertext.size() - kTag;
    const uint8_t* tag = ciphertext.data() + len;
    Keys keys = Derive(nonce);
    // The plaintext is needed to check the tag, but nothing reaches out before the check passes.
    std::vector<uint8_t> plain(len);
    // The received tag is also the counter start, so decryption has to run before the tag can be
    // checked.
    Ctr(keys.enc.get(), tag, ciphertext.data(), plain.data(), len);
    uint8_t expected[kTag];
    Tag(keys, nonce, additional, plain, expected);
    // Compared in constant time, so timing does not show how many bytes matched.
    const bool ok = sodium_memcmp(expected, tag, kTag) == 0;
    if (ok && len > 0) std::memcpy(out, plain.data(), len);
    sodium_memzero(plain.data(), plain.size());
    return ok ? Error{} : kAuthFailed;
  }

 private:
  struct Keys {
    std::array<uint8_t, 16> auth;
    Ecb enc;
  };

  // Per-nonce keys: the first half of each of AES(K, LE32(i) || nonce), i = 0..5.
  Keys Derive(std::span<const uint8_t> nonce) const {
    // Blocks 0 and 1 give the 16-byte hash key at 8 bytes each. The rest give the encryption key:
    // blocks 2 and 3 make 16 bytes, blocks 2 to 5 make 32.
    const size_t blocks = key_size_ == 16 ? 4 : 6;
    uint8_t in[6 * kBlock] = {}, raw[6 * kBlock];
    for (size_t i = 0; i < blocks; ++i) {
      // The index stays below 6, so the other three bytes of the little-endian word keep their
      // zeros.
      in[i * kBlock] = static_cast<uint8_t>(i);
      std::memcpy(in + i * kBlock + 4, nonce.data(), kNonce);
    }
    EncryptBlocks(master_.get(), in, raw, blocks * kBlock);
    Keys keys;
    std::memcpy(keys.auth.data(), raw, 8);
    std::memcpy(keys.auth.data() + 8, raw + kBlock, 8);
    uint8_t enc[32];
    for (size_t i = 2; i < blocks; ++i)
      std::memcpy(enc + (i - 2) * 8, raw + i * kBlock, 8);
    // With a 16-byte key only the first half of enc has been filled, and key_size_ keeps the rest
    // out of the span.
    keys.enc = NewEcb({enc, key_size_});
    sodium_memzero(enc, sizeof enc);
    sodium_memzero(raw, sizeof raw);
    return keys;
  }

  static void Tag(const Keys& keys, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> text, uint8_t* tag) {
    Polyval p(keys.auth);
    p.UpdatePadded(aad);
    p.UpdatePadded(text);
    uint8_t lengths[kBlock];
    // Zero padding alone would hash the inputs 01 and 0100 alike; the bit lengths tell them apart.
    // One byte of associated data and 8 of text give lengths[0] = 8 and lengths[8] = 64.
    const uint64_t aad_bits = uint64_t{aad.size()} * 8, text_bits = uint64_t{text.size()} * 8;
    for (int i = 0; i < 8; ++i) {
      lengths[i] = static_cast<uint8_t>(aad_bits >> (8 * i));
      lengths[8 + i] = static_cast<uint8_t>(text_bits >> (8 * i));
    }
    p.UpdatePadded(lengths);
    uint8_t s[kBlock];
    p.Final(s);
    for (size_t i = 0; i < kNonce; ++i)
      s[i] ^= nonce[i];
    // Ctr sets this same bit in its blocks, so the block encrypted for the tag can never equal a
    // counter block under the shared key.
    s[15] &= 0x7f;
    EncryptBlocks(keys.enc.get(), s, tag, kBlock);
  }

  // Counter mode from the tag with its top bit set; the first four bytes count, little-endian.
  static void Ctr(EVP_CIPHER_CTX* enc, const uint8_t* tag, const uint8_t* in, uint8_t* out,
                  size_t len) {
    uint8_t counters[kBatchBlocks * kBlock], stream[kBatchBlocks * kBlock];
    uint8_t block[kBlock];
    std::memcpy(block, tag, kBlock);
    block[15] |= 0x80;
    // Counting starts at the tag's first four bytes, not at zero. The uint32_t wraps from
    // 0xffffffff to 0 without carrying into byte 4, as the format requires.
    uint32_t counter = static_cast<uint32_t>(block[0]) | static_cast<uint32_t>(block[1]) << 8 |
                       static_cast<uint32_t>(block[2]) << 16 |
                       static_cast<uint32_t>(block[3]) << 24;
    for (size_t done = 0; done < len;) {
      // Rounds up to whole blocks: 20 bytes left take 2 blocks, and n below then uses 20 of the 32
      // keystream bytes.
      const size_t blocks = std::min(kBatchBlocks, (len - done + kBlock - 1) / kBlock);
      for (size_t b = 0; b < blocks; ++b, ++counter) {
        uint8_t* c = counters + b * kBlock;
        std::memcpy(c, block, kBlock);
        for (int i = 0; i < 4; ++i)
          c[i] = static_cast<uint8_t>(counter >> (8 * i));
      }
      EncryptBlocks(enc, counters, stream, blocks * kBlock);
      const size_t n = std::min(blocks * kBlock, len - done);
      for (size_t i = 0; i < n; ++i)
        out[done + i] = in[done + i] ^ stream[i];
      done += n;
    }
    sodium_memzero(stream, sizeof stream);
  }

  size_t key_size_;
  Ecb master_;
};

}  // namespace aes_gcm_siv

// Sizes 16 and 32 are the only ones the construction defines, so 24 is refused although AES itself
// has it.
Result<AeadPtr> NewAesGcmSiv(std::span<const uint8_t> key) {
  if (key.size() != 16 && key.size() != 32) return AesKeySizeError(key.size());
  return AeadPtr(std::make_unique<aes_gcm_siv::AesGcmSiv>(key));
}

}  // namespace tarsel::common::crypto
