#include "common/crypto/vaes256_gcm.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/crypto/aes_ni_parts.h"

// As in the 512-bit variant (vaes_gcm.cpp), each function names its instructions in its own
// target attribute, so the rest of the program still runs on any x86-64.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace tarsel::common::crypto {

bool Vaes256GcmSupported() {
  __builtin_cpu_init();
  // "avx2" also says that the OS saves the 256-bit registers.
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("avx2") && aes_ni::CpuHasVaesAndVpclmulqdq();
}

#define VAES256_TARGET __attribute__((target("aes,pclmul,avx2,vaes,vpclmulqdq")))

// Named apart from the 512-bit variant's helpers, which a unity build puts in the same file.
namespace avx2 {
namespace {

using aes_ni::Product;

// One round of the main loop: eight 256-bit registers of two blocks each, enough blocks in
// flight to keep the AES units busy through their latency.
constexpr size_t kBatch = 256;
constexpr int kBatchBlocks = 16;
constexpr int kRegisters = 8;

VAES256_TARGET __m256i ReverseBytes2(__m256i v) {
  const __m256i order = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  return _mm256_shuffle_epi8(v, order);
}

// The same over two lanes at once; Fold adds the lanes into one Product. The middle part is
// Karatsuba's, three multiplies instead of four (the AES rounds and the multiplies share the
// CPU's units): (a0+a1)(b0+b1) is summed, and Fold removes the low and high products from it.
struct Product2 {
  VAES256_TARGET Product2()
      : lo(_mm256_setzero_si256()), mid(_mm256_setzero_si256()), hi(_mm256_setzero_si256()) {}

  __m256i lo;
  __m256i mid;
  __m256i hi;

  // `b_halves` holds b0+b1 in the low half of each lane (HalvesSum).
  VAES256_TARGET void Add(__m256i a, __m256i b, __m256i b_halves) {
    lo = _mm256_xor_si256(lo, _mm256_clmulepi64_epi128(a, b, 0x00));
    hi = _mm256_xor_si256(hi, _mm256_clmulepi64_epi128(a, b, 0x11));
    mid = _mm256_xor_si256(mid, _mm256_clmulepi64_epi128(HalvesSum(a), b_halves, 0x00));
  }

  static VAES256_TARGET __m256i HalvesSum(__m256i v) {
    return _mm256_xor_si256(v, _mm256_shuffle_epi32(v, 0x4E));
  }

  static VAES256_TARGET __m128i Lanes(__m256i v) {
    return _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  }

  VAES256_TARGET Product Fold() const {
    Product p;
    p.lo = Lanes(lo);
    p.mid = Lanes(_mm256_xor_si256(mid, _mm256_xor_si256(lo, hi)));
    p.hi = Lanes(hi);
    return p;
  }
};

class Vaes256Gcm final : public WideAesGcm, private aes_ni::GcmKey<kBatchBlocks + 1> {
 public:
  VAES256_TARGET explicit Vaes256Gcm(std::span<const uint8_t> key) : GcmKey(key) {
    for (int r = 0; r <= rounds_; ++r)
      round_keys2_[r] = _mm256_broadcastsi128_si256(round_keys_[r]);
    // Register k of a batch holds blocks 2k and 2k+1, which take powers 16-2k and 15-2k.
    for (int k = 0; k < kRegisters; ++k) {
      powers2_[k] =
          _mm256_setr_m128i(powers_[kBatchBlocks - 1 - 2 * k], powers_[kBatchBlocks - 2 - 2 * k]);
      power_halves2_[k] = Product2::HalvesSum(powers2_[k]);
    }
  }

  ~Vaes256Gcm() override {
    OPENSSL_cleanse(round_keys2_, sizeof(round_keys2_));
    OPENSSL_cleanse(powers2_, sizeof(powers2_));
    OPENSSL_cleanse(power_halves2_, sizeof(power_halves2_));
  }

  VAES256_TARGET Tag CryptApart(bool sealing, uint8_t* out, std::span<const uint8_t> nonce,
                                const uint8_t* in, size_t len,
                                std::span<const uint8_t> additional) const override {
    Tag tag;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tag.data()),
                     sealing ? Crypt<true>(out, nonce, in, len, additional)
                             : Crypt<false>(out, nonce, in, len, additional));
    return tag;
  }

 private:
  // Encrypts the first Count registers of b, two blocks each; a fixed count keeps them in
  // registers through the rounds.
  template <int Count>
  VAES256_TARGET void Encrypt(__m256i (&b)[kRegisters]) const {
#pragma GCC unroll 8
    for (int k = 0; k < Count; ++k)
      b[k] = _mm256_xor_si256(b[k], round_keys2_[0]);
    for (int r = 1; r < rounds_; ++r) {
      const __m256i key = round_keys2_[r];
#pragma GCC unroll 8
      for (int k = 0; k < Count; ++k)
        b[k] = _mm256_aesenc_epi128(b[k], key);
    }
#pragma GCC unroll 8
    for (int k = 0; k < Count; ++k)
      b[k] = _mm256_aesenclast_epi128(b[k], round_keys2_[rounds_]);
  }

  // Counter mode over `len` bytes from `in` to `out` (they may be the same), hashing the
  // associated data and the ciphertext on the way; returns the tag. The counter starts at 2:
  // block 1 masks the tag.
  template <bool kSealing>
  VAES256_TARGET __m128i Crypt(uint8_t* out, std::span<const uint8_t> nonce, const uint8_t* in,
                               size_t len, std::span<const uint8_t> additional) const {
    // The counter is kept as a native integer in the last word and put into big-endian order
    // for each block, so one add steps two blocks at once (and wraps as GCM's counter does).
    const __m128i counter0 = aes_ni::FirstCounter(nonce);
    const __m128i to_big_endian = aes_ni::CounterByteOrder();
    const __m256i to_big_endian2 = _mm256_broadcastsi128_si256(to_big_endian);
    const __m128i tag_mask = TagMask(counter0);
    __m256i counters = _mm256_add_epi32(_mm256_broadcastsi128_si256(counter0),
                                        _mm256_setr_epi32(0, 0, 0, 1, 0, 0, 0, 2));
    const __m256i step = _mm256_setr_epi32(0, 0, 0, 2, 0, 0, 0, 2);

    __m128i hash = aes_ni::HashAdditional(additional, powers_[0]);
    const size_t total = len;
    for (; len >= kBatch; len -= kBatch, in += kBatch, out += kBatch) {
      __m256i stream[kRegisters];
#pragma GCC unroll 8
      for (auto& s : stream) {
        s = _mm256_shuffle_epi8(counters, to_big_endian2);
        counters = _mm256_add_epi32(counters, step);
      }
      Encrypt<kRegisters>(stream);
      // Register by register, so that few are live at once.
      Product2 sum;
#pragma GCC unroll 8
      for (int k = 0; k < kRegisters; ++k) {
        const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32 * k));
        const __m256i result = _mm256_xor_si256(text, stream[k]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * k), result);
        __m256i x = ReverseBytes2(kSealing ? result : text);
        if (k == 0) x = _mm256_xor_si256(x, _mm256_zextsi128_si256(hash));
        sum.Add(x, powers2_[k], power_halves2_[k]);
      }
      hash = sum.Fold().Reduce();
    }

    // The rest (under one batch) and the length block, hashed with one reduction.
    const size_t blocks = (len + 15) / 16;
    __m256i stream[kRegisters];
    for (auto& s : stream) {
      s = _mm256_shuffle_epi8(counters, to_big_endian2);
      counters = _mm256_add_epi32(counters, step);
    }
    // A message of up to two blocks (a sealed length) takes one register.
    if (blocks > 2) {
      Encrypt<kRegisters>(stream);
    } else if (blocks > 0) {
      Encrypt<1>(stream);
    }
    alignas(32) std::array<uint8_t, kBatch> keystream;
    for (int k = 0; k < kRegisters; ++k)
      _mm256_store_si256(reinterpret_cast<__m256i*>(keystream.data() + 32 * k), stream[k]);
    return aes_ni::CryptLastBlocks(out, in, len, keystream.data(), kSealing, hash, powers_,
                                   total * 8, additional.size() * 8, tag_mask);
  }

  __m256i round_keys2_[15];
  __m256i powers2_[kRegisters];
  __m256i power_halves2_[kRegisters];
};

}  // namespace
}  // namespace avx2

std::unique_ptr<WideAesGcm> NewVaes256Gcm(std::span<const uint8_t> key) {
  return std::make_unique<avx2::Vaes256Gcm>(key);
}

#undef VAES256_TARGET

}  // namespace tarsel::common::crypto

#endif
