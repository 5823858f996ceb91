#pragma once
// The one-block parts both wide AES-GCM variants (vaes_gcm.cpp, vaes256_gcm.cpp) share: the
// AES key schedule and single-block encryption on AES-NI, GHASH's field arithmetic on 128-bit
// carry-less multiplies, the key material both keep (GcmKey) and the CPUID bits both need.
// x86-64 only; each function names its instructions in its own target attribute, as the
// variants do, and inlines into their wider ones.
#if defined(__x86_64__) && defined(__GNUC__)

#include <openssl/crypto.h>

#include <cpuid.h>
#include <immintrin.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#define AES_NI_PARTS_TARGET __attribute__((target("aes,pclmul,ssse3")))

namespace tarsel::common::crypto::aes_ni {

// VAES and VPCLMULQDQ, which clang 14's __builtin_cpu_supports does not know: CPUID leaf 7,
// ECX bits 9 and 10. What else a variant needs (the register width and the OS saving it) it
// asks the builtin.
inline bool CpuHasVaesAndVpclmulqdq() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool vaes = (ecx & (1u << 9)) != 0;
  const bool vpclmulqdq = (ecx & (1u << 10)) != 0;
  return vaes && vpclmulqdq;
}

// GHASH is computed as POLYVAL over byte-reversed blocks (the two fields are the same up to
// reflection), which keeps the carry-less products in the CPU's own bit order: each product
// a*b*x^-128 is reduced by two folds with the low half of x^128 + x^127 + x^126 + x^121 + 1.
AES_NI_PARTS_TARGET inline __m128i Poly() {
  return _mm_set_epi64x(static_cast<long long>(0xC200000000000000ULL), 1);
}

AES_NI_PARTS_TARGET inline __m128i ReverseBytes(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// An unreduced sum of 256-bit products, kept as its low, middle and high 128-bit parts.
struct Product {
  AES_NI_PARTS_TARGET Product()
      : lo(_mm_setzero_si128()), mid(_mm_setzero_si128()), hi(_mm_setzero_si128()) {}

  __m128i lo;
  __m128i mid;
  __m128i hi;

  AES_NI_PARTS_TARGET void Add(__m128i a, __m128i b) {
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, b, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, b, 0x11));
    mid = _mm_xor_si128(
        mid, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10)));
  }

  // a*b*x^-128 summed over every Add, as one field element.
  AES_NI_PARTS_TARGET __m128i Reduce() const {
    __m128i l = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
    const __m128i h = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
    const __m128i poly = Poly();
    l = _mm_xor_si128(_mm_shuffle_epi32(l, 0x4E), _mm_clmulepi64_si128(l, poly, 0x10));
    l = _mm_xor_si128(_mm_shuffle_epi32(l, 0x4E), _mm_clmulepi64_si128(l, poly, 0x10));
    return _mm_xor_si128(h, l);
  }
};

// Multiplies by x in POLYVAL's field: the hash key GHASH's H becomes under reflection.
AES_NI_PARTS_TARGET inline __m128i MulX(__m128i v) {
  const __m128i carries = _mm_srli_epi64(v, 63);
  const __m128i shifted = _mm_or_si128(_mm_slli_epi64(v, 1), _mm_slli_si128(carries, 8));
  // All ones when bit 127 was set; no branch on key material.
  const __m128i top = _mm_shuffle_epi32(_mm_srai_epi32(v, 31), 0xFF);
  return _mm_xor_si128(shifted, _mm_and_si128(top, Poly()));
}

AES_NI_PARTS_TARGET inline uint32_t SubWord(uint32_t w) {
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0)));
}

// The round keys of a 16, 24 or 32-byte key; returns the number of rounds (10, 12 or 14).
AES_NI_PARTS_TARGET inline int ExpandKey(std::span<const uint8_t> key, __m128i (&round_keys)[15]) {
  const int nk = static_cast<int>(key.size() / 4);
  const int rounds = nk + 6;
  std::array<uint32_t, 60> w{};
  std::memcpy(w.data(), key.data(), key.size());
  uint32_t rcon = 1;
  for (int i = nk; i < 4 * (rounds + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = SubWord((t >> 8) | (t << 24)) ^ rcon;
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11B : 0);
    } else if (nk > 6 && i % nk == 4) {
      t = SubWord(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  for (int r = 0; r <= rounds; ++r)
    round_keys[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&w[4 * r]));
  OPENSSL_cleanse(w.data(), sizeof(w));
  return rounds;
}

AES_NI_PARTS_TARGET inline __m128i EncryptBlock(const __m128i (&round_keys)[15], int rounds,
                                                __m128i x) {
  x = _mm_xor_si128(x, round_keys[0]);
  for (int r = 1; r < rounds; ++r)
    x = _mm_aesenc_si128(x, round_keys[r]);
  return _mm_aesenclast_si128(x, round_keys[rounds]);
}

// The hash key's first `count` powers, powers[i] = H^(i+1), in the reduced form the products
// keep (H, the encryption of the zero block, reflected).
AES_NI_PARTS_TARGET inline void HashKeyPowers(const __m128i (&round_keys)[15], int rounds,
                                              __m128i* powers, int count) {
  const __m128i h = EncryptBlock(round_keys, rounds, _mm_setzero_si128());
  const __m128i hp = MulX(ReverseBytes(h));
  powers[0] = hp;
  for (int i = 1; i < count; ++i) {
    Product p;
    p.Add(powers[i - 1], hp);
    powers[i] = p.Reduce();
  }
}

// The first counter block of a 12-byte nonce, counter 1. The counter is kept as a native
// integer in the last word, so that one add steps several blocks at once (and wraps as GCM's
// counter does); CounterByteOrder puts a block into big-endian order for encryption.
AES_NI_PARTS_TARGET inline __m128i FirstCounter(std::span<const uint8_t> nonce) {
  alignas(16) std::array<uint8_t, 16> first{};
  std::memcpy(first.data(), nonce.data(), 12);
  const uint32_t one = 1;
  std::memcpy(first.data() + 12, &one, sizeof(one));
  return _mm_load_si128(reinterpret_cast<const __m128i*>(first.data()));
}

AES_NI_PARTS_TARGET inline __m128i CounterByteOrder() {
  return _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 14, 13, 12);
}

// What both variants keep of a key: the AES round keys and the hash key's first `kPowers`
// powers (powers_[i] = H^(i+1)), wiped when the cipher goes. The variants add the round keys
// and powers laid out for their own register width.
template <int kPowers>
class GcmKey {
 public:
  AES_NI_PARTS_TARGET explicit GcmKey(std::span<const uint8_t> key) {
    rounds_ = ExpandKey(key, round_keys_);
    HashKeyPowers(round_keys_, rounds_, powers_, kPowers);
  }
  ~GcmKey() {
    OPENSSL_cleanse(round_keys_, sizeof(round_keys_));
    OPENSSL_cleanse(powers_, sizeof(powers_));
  }
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;

 protected:
  // The block that masks the tag: the first counter (FirstCounter), encrypted.
  AES_NI_PARTS_TARGET __m128i TagMask(__m128i counter0) const {
    return EncryptBlock(round_keys_, rounds_, _mm_shuffle_epi8(counter0, CounterByteOrder()));
  }

  int rounds_ = 0;
  __m128i round_keys_[15];
  __m128i powers_[kPowers];
};

// GHASH of the associated data alone, zero-padded to whole blocks, under the hash key `h`: where
// the text's hash starts. One block at a time is enough for the few bytes of a record header.
AES_NI_PARTS_TARGET inline __m128i HashAdditional(std::span<const uint8_t> additional, __m128i h) {
  __m128i hash = _mm_setzero_si128();
  for (size_t i = 0; i < additional.size(); i += 16) {
    alignas(16) std::array<uint8_t, 16> block{};
    std::memcpy(block.data(), additional.data() + i, std::min<size_t>(16, additional.size() - i));
    Product p;
    p.Add(_mm_xor_si128(
              hash, ReverseBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(block.data())))),
          h);
    hash = p.Reduce();
  }
  return hash;
}

// What a message under one batch of blocks leaves after a variant's wide loop, done block by
// block: XORs the `len` bytes from `in` with `keystream` to `out`, hashes the ciphertext after
// `hash` and then the length block with one reduction (`powers[i]` is the hash key to the power
// i+1), and returns the tag masked with `tag_mask`. `text_bits` and `additional_bits` are the
// bit lengths of the whole text and the associated data.
AES_NI_PARTS_TARGET inline __m128i CryptLastBlocks(uint8_t* out, const uint8_t* in, size_t len,
                                                   const uint8_t* keystream, bool sealing,
                                                   __m128i hash, const __m128i* powers,
                                                   uint64_t text_bits, uint64_t additional_bits,
                                                   __m128i tag_mask) {
  const size_t blocks = (len + 15) / 16;
  Product sum;
  for (size_t i = 0; i < blocks; ++i) {
    const size_t n = std::min<size_t>(16, len - 16 * i);
    alignas(16) std::array<uint8_t, 16> text{};
    std::memcpy(text.data(), in + 16 * i, n);
    const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(text.data()));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keystream + 16 * i));
    alignas(16) std::array<uint8_t, 16> result;
    _mm_store_si128(reinterpret_cast<__m128i*>(result.data()), _mm_xor_si128(t, k));
    std::memcpy(out + 16 * i, result.data(), n);
    // The hash takes the ciphertext padded with zeros.
    std::memset(result.data() + n, 0, 16 - n);
    __m128i x =
        ReverseBytes(sealing ? _mm_load_si128(reinterpret_cast<const __m128i*>(result.data())) : t);
    if (i == 0) x = _mm_xor_si128(x, hash);
    sum.Add(x, powers[blocks - i]);
  }
  // The length block holds the bit lengths of the associated data and the text, which
  // reversed put the text's in the low half.
  __m128i lengths =
      _mm_set_epi64x(static_cast<long long>(additional_bits), static_cast<long long>(text_bits));
  if (blocks == 0) lengths = _mm_xor_si128(lengths, hash);
  sum.Add(lengths, powers[0]);
  return _mm_xor_si128(ReverseBytes(sum.Reduce()), tag_mask);
}

}  // namespace tarsel::common::crypto::aes_ni

#endif
