// Deoxys-II-256-128 (Deoxys v1.41, the CAESAR final-portfolio version), our own code: OpenSSL,
// libsodium and Crypto++ have no Deoxys. The tweakable block cipher Deoxys-BC-384 is sixteen
// AES rounds under sub-tweakeys; each round runs on the CPU's AES round instruction where
// present, otherwise on the portable round.
#include "common/crypto/deoxys_ii.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/crypto/aegis.h"  // the portable AES round
#include "common/crypto/errors.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DEOXYS_HAS_AESNI 1
#define DEOXYS_AESNI_TARGET __attribute__((target("aes,ssse3")))
#endif

namespace tarsel::common::crypto {
namespace deoxys {

constexpr size_t kKey = 32, kNonce = 15, kTag = 16, kBlock = 16, kRounds = 16;

// Tweak prefixes of the mode (the top four bits of the tweak).
constexpr uint8_t kPrefixAdBlock = 0x2, kPrefixAdFinal = 0x6, kPrefixMsgBlock = 0x0,
                  kPrefixMsgFinal = 0x4, kPrefixTag = 0x1;

// The round constants: the AES key schedule's sequence carried on past its ten values.
constexpr uint8_t kRcon[kRounds + 1] = {0x2f, 0x5e, 0xbc, 0x63, 0xc6, 0x97, 0x35, 0x6a, 0xd4,
                                        0xb3, 0x7d, 0xfa, 0xef, 0xc5, 0x91, 0x39, 0x72};

// The tweakey byte permutation h: byte i of the result is byte kH[i] of its input.
constexpr uint8_t kH[kBlock] = {1, 6, 11, 12, 5, 10, 15, 0, 9, 14, 3, 4, 13, 2, 7, 8};

using Block = uint8_t[kBlock];

void PermuteH(Block tk) {
  Block t;
  for (size_t i = 0; i < kBlock; ++i)
    t[i] = tk[kH[i]];
  std::memcpy(tk, t, kBlock);
}

void Lfsr2(Block tk) {
  for (size_t i = 0; i < kBlock; ++i)
    tk[i] = static_cast<uint8_t>(tk[i] << 1 | ((tk[i] >> 7 ^ tk[i] >> 5) & 1));
}

void Lfsr3(Block tk) {
  for (size_t i = 0; i < kBlock; ++i)
    tk[i] = static_cast<uint8_t>(tk[i] >> 1 | ((tk[i] << 7 ^ tk[i] << 1) & 0x80));
}

bool HardwareSupported() {
#ifdef DEOXYS_HAS_AESNI
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  return supported;
#else
  return false;
#endif
}

#ifdef DEOXYS_HAS_AESNI
// The tweak's schedule (h is one byte shuffle) and the rounds, in registers.
DEOXYS_AESNI_TARGET void EncryptAesni(const Block (&key_part)[kRounds + 1], const Block tweak,
                                      const Block in, Block out) {
  const __m128i h = _mm_setr_epi8(1, 6, 11, 12, 5, 10, 15, 0, 9, 14, 3, 4, 13, 2, 7, 8);
  __m128i tk1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tweak));
  __m128i s = _mm_xor_si128(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)),
      _mm_xor_si128(tk1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_part[0]))));
  for (size_t r = 1; r <= kRounds; ++r) {
    tk1 = _mm_shuffle_epi8(tk1, h);
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_part[r]));
    s = _mm_aesenc_si128(s, _mm_xor_si128(tk1, k));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), s);
}
#endif

void EncryptPortable(const Block (&key_part)[kRounds + 1], const Block tweak, const Block in,
                     Block out) {
  Block tk1, stk, s;
  std::memcpy(tk1, tweak, kBlock);
  for (size_t i = 0; i < kBlock; ++i)
    s[i] = in[i] ^ tk1[i] ^ key_part[0][i];
  for (size_t r = 1; r <= kRounds; ++r) {
    PermuteH(tk1);
    for (size_t i = 0; i < kBlock; ++i)
      stk[i] = tk1[i] ^ key_part[r][i];
    AesRoundPortable(s, stk, s);
  }
  std::memcpy(out, s, kBlock);
}

class DeoxysII final : public Aead {
 public:
  DeoxysII(std::span<const uint8_t> key, bool hardware) : hardware_(hardware) {
    // The key's part of every sub-tweakey, with the round constant, is fixed per key.
    Block tk2, tk3;
    std::memcpy(tk2, key.data() + 16, kBlock);
    std::memcpy(tk3, key.data(), kBlock);
    for (size_t r = 0; r <= kRounds; ++r) {
      if (r > 0) {
        Lfsr2(tk2);
        PermuteH(tk2);
        Lfsr3(tk3);
        PermuteH(tk3);
      }
      const uint8_t rc[kBlock] = {1, 2, 4, 8, kRcon[r], kRcon[r], kRcon[r], kRcon[r]};
      for (size_t i = 0; i < kBlock; ++i)
        key_part_[r][i] = tk2[i] ^ tk3[i] ^ rc[i];
    }
    sodium_memzero(tk2, sizeof tk2);
    sodium_memzero(tk3, sizeof tk3);
  }
  ~DeoxysII() override { sodium_memzero(key_part_, sizeof key_part_); }

  size_t NonceSize() const override { return kNonce; }
  size_t Overhead() const override { return kTag; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    uint8_t tag[kTag];
    Authenticate(nonce, additional, plaintext.data(), plaintext.size(), tag);
    Crypt(nonce, tag, plaintext.data(), out, plaintext.size());
    std::memcpy(out + plaintext.size(), tag, kTag);
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    if (ciphertext.size() < kTag) return kAuthFailed;
    const size_t len = ciphertext.size() - kTag;
    uint8_t tag[kTag];
    std::memcpy(tag, ciphertext.data() + len, kTag);
    // Decrypt aside: nothing reaches out unless the tag matches.
    std::vector<uint8_t> plain(len);
    Crypt(nonce, tag, ciphertext.data(), plain.data(), len);
    uint8_t expected[kTag];
    Authenticate(nonce, additional, plain.data(), len, expected);
    const bool ok = sodium_memcmp(tag, expected, kTag) == 0;
    if (ok && len > 0) std::memcpy(out, plain.data(), len);
    sodium_memzero(plain.data(), plain.size());
    return ok ? Error{} : kAuthFailed;
  }

 private:
  // Deoxys-BC-384 of one block under the tweak.
  void EncryptBlock(const Block tweak, const Block in, Block out) const {
#ifdef DEOXYS_HAS_AESNI
    if (hardware_) {
      EncryptAesni(key_part_, tweak, in, out);
      return;
    }
#endif
    EncryptPortable(key_part_, tweak, in, out);
  }

  // The prefix in the top four bits, the block index big-endian in the low 64.
  static void IndexTweak(uint8_t prefix, uint64_t index, Block tweak) {
    std::memset(tweak, 0, kBlock);
    tweak[0] = static_cast<uint8_t>(prefix << 4);
    for (int i = 0; i < 8; ++i)
      tweak[15 - i] = static_cast<uint8_t>(index >> (8 * i));
  }

  // XORs into sum the encryption of every full block under (prefix_block, i) and of the 10*
  // padded rest under (prefix_final, number of full blocks).
  void Absorb(const uint8_t* data, size_t len, uint8_t prefix_block, uint8_t prefix_final,
              Block sum) const {
    Block tweak, out;
    uint64_t i = 0;
    for (; (i + 1) * kBlock <= len; ++i) {
      IndexTweak(prefix_block, i, tweak);
      EncryptBlock(tweak, data + i * kBlock, out);
      for (size_t j = 0; j < kBlock; ++j)
        sum[j] ^= out[j];
    }
    const size_t rest = len - i * kBlock;
    if (rest == 0) return;
    Block padded = {};
    std::memcpy(padded, data + i * kBlock, rest);
    padded[rest] = 0x80;
    IndexTweak(prefix_final, i, tweak);
    EncryptBlock(tweak, padded, out);
    for (size_t j = 0; j < kBlock; ++j)
      sum[j] ^= out[j];
    sodium_memzero(padded, sizeof padded);
  }

  void Authenticate(std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                    const uint8_t* text, size_t len, uint8_t tag[kTag]) const {
    Block sum = {};
    Absorb(aad.data(), aad.size(), kPrefixAdBlock, kPrefixAdFinal, sum);
    Absorb(text, len, kPrefixMsgBlock, kPrefixMsgFinal, sum);
    Block tweak = {static_cast<uint8_t>(kPrefixTag << 4)};
    std::memcpy(tweak + 1, nonce.data(), kNonce);
    EncryptBlock(tweak, sum, tag);
  }

  // Counter mode keyed by the tag: block j is the encryption of 0^8 || nonce under the tag with
  // its top bit set and j XORed into its low 64 bits.
  void Crypt(std::span<const uint8_t> nonce, const uint8_t tag[kTag], const uint8_t* in,
             uint8_t* out, size_t len) const {
    Block input = {};
    std::memcpy(input + 1, nonce.data(), kNonce);
    Block tweak, stream;
    for (uint64_t j = 0; j * kBlock < len; ++j) {
      std::memcpy(tweak, tag, kBlock);
      tweak[0] |= 0x80;
      for (int i = 0; i < 8; ++i)
        tweak[15 - i] ^= static_cast<uint8_t>(j >> (8 * i));
      EncryptBlock(tweak, input, stream);
      const size_t n = std::min(kBlock, len - j * kBlock);
      for (size_t i = 0; i < n; ++i)
        out[j * kBlock + i] = in[j * kBlock + i] ^ stream[i];
    }
    sodium_memzero(stream, sizeof stream);
  }

  Block key_part_[kRounds + 1];
  bool hardware_;
};

}  // namespace deoxys

Result<AeadPtr> NewDeoxysII(std::span<const uint8_t> key, bool hardware) {
  if (key.size() != deoxys::kKey) return KeySizeError(deoxys::kKey);
  return AeadPtr(std::make_unique<deoxys::DeoxysII>(key, hardware && deoxys::HardwareSupported()));
}

Result<AeadPtr> NewDeoxysII(std::span<const uint8_t> key) {
  return NewDeoxysII(key, true);
}

}  // namespace tarsel::common::crypto
