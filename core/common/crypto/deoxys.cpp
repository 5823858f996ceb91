// Deoxys-II-256-128, written from the Deoxys v1.41 submission. Its block cipher Deoxys-BC-384 is
// 16 full AES rounds keyed by a 384-bit tweakey (the 128-bit tweak and the 256-bit key), so the
// rounds run on the CPU's AES round instruction where present, otherwise on the portable round
// that AEGIS uses.
//
// The mode: the associated data and the message are each block encrypted under a tweak of a
// 4-bit domain prefix and the block's index, and the results summed; the sum encrypted under the
// nonce is the tag; the text is then encrypted in counter mode under tweaks made from the tag.
// A repeated nonce so reveals only whether two messages are equal.
#include "common/crypto/deoxys.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "common/crypto/aegis.h"
#include "common/crypto/errors.h"
#include "common/crypto/open_aside.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DEOXYS_HAS_AESNI 1
#define DEOXYS_AESNI_TARGET __attribute__((target("aes,ssse3")))
#endif

namespace tarsel::common::crypto {
namespace deoxys {

constexpr size_t kKeySize = 32, kNonceSize = 15, kTagSize = 16, kBlock = 16;
constexpr int kRounds = 16;

// The tweakey's byte permutation between rounds: byte i of the next word is byte kH[i] of this
// one.
constexpr uint8_t kH[16] = {1, 6, 11, 12, 5, 10, 15, 0, 9, 14, 3, 4, 13, 2, 7, 8};

// Round constants rcon_0..rcon_16 (each the AES field's doubling of the one before, from 0x2f).
constexpr uint8_t kRcon[kRounds + 1] = {0x2f, 0x5e, 0xbc, 0x63, 0xc6, 0x97, 0x35, 0x6a, 0xd4,
                                        0xb3, 0x7d, 0xfa, 0xef, 0xc5, 0x91, 0x39, 0x72};

// Domain prefixes, the tweak's top four bits.
constexpr uint8_t kAdBlock = 0x2, kAdLast = 0x6, kTextBlock = 0x0, kTextLast = 0x4, kTag = 0x1;

struct Block {
  uint8_t b[kBlock];
};

void XorInto(Block& x, const Block& y) {
  for (size_t i = 0; i < kBlock; ++i)
    x.b[i] ^= y.b[i];
}

void Permute(Block& w) {
  Block next;
  for (size_t i = 0; i < kBlock; ++i)
    next.b[i] = w.b[kH[i]];
  w = next;
}

// The key's two tweakey words each pass through their own byte LFSR before the permutation.
void Lfsr2(Block& w) {
  for (uint8_t& x : w.b)
    x = static_cast<uint8_t>((x << 1) | (((x >> 7) ^ (x >> 5)) & 1));
}

void Lfsr3(Block& w) {
  for (uint8_t& x : w.b)
    x = static_cast<uint8_t>((x >> 1) | (((x << 7) ^ (x << 1)) & 0x80));
}

// A tweak: the prefix, then the index big-endian in the last eight bytes.
Block IndexTweak(uint8_t prefix, uint64_t index) {
  Block t{};
  t.b[0] = static_cast<uint8_t>(prefix << 4);
  for (int i = 0; i < 8; ++i)
    t.b[15 - i] = static_cast<uint8_t>(index >> (8 * i));
  return t;
}

// Deoxys-BC-384 for one key. The key's part of every round's subtweakey (its two words after
// their updates, plus the round constant) is fixed per key and kept; the tweak's part is the
// tweak permuted once more each round.
class BlockCipher {
 public:
  BlockCipher(std::span<const uint8_t> key, bool hardware) : hardware_(hardware) {
    // The second word is the key's second half, the third its first half.
    Block tk2, tk3;
    std::memcpy(tk2.b, key.data() + 16, kBlock);
    std::memcpy(tk3.b, key.data(), kBlock);
    for (int r = 0; r <= kRounds; ++r) {
      Block& k = key_part_[r];
      for (size_t i = 0; i < kBlock; ++i)
        k.b[i] = tk2.b[i] ^ tk3.b[i];
      for (int c = 0; c < 4; ++c) {
        k.b[c] ^= static_cast<uint8_t>(1 << c);
        k.b[4 + c] ^= kRcon[r];
      }
      Lfsr2(tk2);
      Permute(tk2);
      Lfsr3(tk3);
      Permute(tk3);
    }
    sodium_memzero(&tk2, sizeof tk2);
    sodium_memzero(&tk3, sizeof tk3);
  }
  ~BlockCipher() { sodium_memzero(key_part_, sizeof key_part_); }
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;

  Block Encrypt(const Block& tweak, const Block& in) const {
#ifdef DEOXYS_HAS_AESNI
    if (hardware_) return EncryptHardware(tweak, in);
#endif
    return EncryptPortable(tweak, in);
  }

 private:
  Block EncryptPortable(Block tweak, const Block& in) const {
    Block s = in;
    Block stk = key_part_[0];
    XorInto(stk, tweak);
    XorInto(s, stk);
    for (int r = 1; r <= kRounds; ++r) {
      Permute(tweak);
      stk = key_part_[r];
      XorInto(stk, tweak);
      Block next;
      AesRoundPortable(s.b, stk.b, next.b);
      s = next;
    }
    return s;
  }

#ifdef DEOXYS_HAS_AESNI
  DEOXYS_AESNI_TARGET Block EncryptHardware(const Block& tweak, const Block& in) const {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kH));
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tweak.b));
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.b));
    s = _mm_xor_si128(
        s, _mm_xor_si128(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_part_[0].b))));
    for (int r = 1; r <= kRounds; ++r) {
      t = _mm_shuffle_epi8(t, h);
      const __m128i stk =
          _mm_xor_si128(t, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key_part_[r].b)));
      s = _mm_aesenc_si128(s, stk);
    }
    Block out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.b), s);
    return out;
  }
#endif

  Block key_part_[kRounds + 1];
  bool hardware_;
};

// The sum of the encrypted blocks of `data`, each under its index with `full_prefix`; a partial
// last block is padded with 0x80 and zeros and taken under `last_prefix`.
void Absorb(const BlockCipher& bc, std::span<const uint8_t> data, uint8_t full_prefix,
            uint8_t last_prefix, Block& sum) {
  const size_t full = data.size() / kBlock;
  Block in;
  for (size_t i = 0; i < full; ++i) {
    std::memcpy(in.b, data.data() + i * kBlock, kBlock);
    XorInto(sum, bc.Encrypt(IndexTweak(full_prefix, i), in));
  }
  const size_t rest = data.size() % kBlock;
  if (rest == 0) return;
  in = Block{};
  std::memcpy(in.b, data.data() + full * kBlock, rest);
  in.b[rest] = 0x80;
  XorInto(sum, bc.Encrypt(IndexTweak(last_prefix, full), in));
  sodium_memzero(&in, sizeof in);
}

Block MakeTag(const BlockCipher& bc, std::span<const uint8_t> nonce,
              std::span<const uint8_t> additional, const uint8_t* plain, size_t len) {
  Block sum{};
  Absorb(bc, additional, kAdBlock, kAdLast, sum);
  Absorb(bc, {plain, len}, kTextBlock, kTextLast, sum);
  Block tweak{};
  tweak.b[0] = static_cast<uint8_t>(kTag << 4);
  std::memcpy(tweak.b + 1, nonce.data(), kNonceSize);
  return bc.Encrypt(tweak, sum);
}

// Counter mode keyed by the tag: block j is XORed with the nonce block (a zero byte, then the
// nonce) encrypted under the tag with its top bit set and j XORed into its last eight bytes. out
// may be in.
void Crypt(const BlockCipher& bc, std::span<const uint8_t> nonce, const Block& tag,
           const uint8_t* in, uint8_t* out, size_t len) {
  Block nonce_block{};
  std::memcpy(nonce_block.b + 1, nonce.data(), kNonceSize);
  for (size_t offset = 0, j = 0; offset < len; offset += kBlock, ++j) {
    Block tweak = tag;
    tweak.b[0] |= 0x80;
    for (int i = 0; i < 8; ++i)
      tweak.b[15 - i] ^= static_cast<uint8_t>(uint64_t{j} >> (8 * i));
    const Block stream = bc.Encrypt(tweak, nonce_block);
    const size_t n = std::min(kBlock, len - offset);
    for (size_t i = 0; i < n; ++i)
      out[offset + i] = in[offset + i] ^ stream.b[i];
  }
}

class DeoxysII final : public Aead {
 public:
  DeoxysII(std::span<const uint8_t> key, bool hardware) : bc_(key, hardware) {}

  size_t NonceSize() const override { return kNonceSize; }
  size_t Overhead() const override { return kTagSize; }

  void Seal(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> additional) override {
    // The tag reads the whole plaintext before the encryption may overwrite it in place.
    const Block tag = MakeTag(bc_, nonce, additional, plaintext.data(), plaintext.size());
    Crypt(bc_, nonce, tag, plaintext.data(), out, plaintext.size());
    std::memcpy(out + plaintext.size(), tag.b, kTagSize);
  }

  Error Open(uint8_t* out, std::span<const uint8_t> nonce, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t> additional) override {
    if (ciphertext.size() < kTagSize) return kAuthFailed;
    const size_t len = ciphertext.size() - kTagSize;
    Block tag;
    std::memcpy(tag.b, ciphertext.data() + len, kTagSize);
    return OpenAside(out, len, [&](uint8_t* plain) {
      Crypt(bc_, nonce, tag, ciphertext.data(), plain, len);
      const Block expected = MakeTag(bc_, nonce, additional, plain, len);
      return sodium_memcmp(expected.b, tag.b, kTagSize) == 0;
    });
  }

 private:
  BlockCipher bc_;
};

// The permutation between rounds is a byte shuffle (SSSE3) beside the AES round.
bool HardwareSupported() {
#ifdef DEOXYS_HAS_AESNI
  static const bool supported = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  return supported;
#else
  return false;
#endif
}

}  // namespace deoxys

Result<AeadPtr> NewDeoxysII(std::span<const uint8_t> key, bool hardware) {
  if (key.size() != deoxys::kKeySize) return KeySizeError(deoxys::kKeySize);
  return AeadPtr(std::make_unique<deoxys::DeoxysII>(key, hardware && deoxys::HardwareSupported()));
}

Result<AeadPtr> NewDeoxysII256(std::span<const uint8_t> key) {
  return NewDeoxysII(key, true);
}

}  // namespace tarsel::common::crypto
