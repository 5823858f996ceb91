#include "common/crypto/vaes_gcm.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/crypto/aes_ni_parts.h"

// Each function that uses the wide instructions carries them in its own target attribute
// (not file-wide flags), so both GCC and the fuzzing build's clang compile this file and the
// rest of the program still runs on any x86-64.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

namespace tarsel::common::crypto {

bool VaesGcmSupported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") &&
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw") && aes_ni::CpuHasVaesAndVpclmulqdq();
}

#define VAES_TARGET \
  __attribute__((target("aes,pclmul,avx2,avx512f,avx512vl,avx512bw,vaes,vpclmulqdq")))

// GCC 12's AVX-512 intrinsics start some results from an "undefined" vector initialised from
// itself, which its own flow analysis reports once optimising.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using aes_ni::Product;

// One round of the main loop: four 512-bit registers of four blocks each.
constexpr size_t kBatch = 256;
constexpr int kBatchBlocks = 16;

VAES_TARGET __m512i ReverseBytes4(__m512i v) {
  const __m512i order =
      _mm512_broadcast_i32x4(_mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  return _mm512_shuffle_epi8(v, order);
}

// The same over four lanes at once; Fold adds the lanes into one Product.
struct Product4 {
  VAES_TARGET Product4()
      : lo(_mm512_setzero_si512()), mid(_mm512_setzero_si512()), hi(_mm512_setzero_si512()) {}

  __m512i lo;
  __m512i mid;
  __m512i hi;

  VAES_TARGET void Add(__m512i a, __m512i b) {
    lo = _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(a, b, 0x00));
    hi = _mm512_xor_si512(hi, _mm512_clmulepi64_epi128(a, b, 0x11));
    mid = _mm512_ternarylogic_epi64(mid, _mm512_clmulepi64_epi128(a, b, 0x01),
                                    _mm512_clmulepi64_epi128(a, b, 0x10), 0x96);
  }

  static VAES_TARGET __m128i Lanes(__m512i v) {
    const __m256i y = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
  }

  VAES_TARGET Product Fold() const {
    Product p;
    p.lo = Lanes(lo);
    p.mid = Lanes(mid);
    p.hi = Lanes(hi);
    return p;
  }
};

class VaesGcm final : public WideAesGcm, private aes_ni::GcmKey<kBatchBlocks + 1> {
 public:
  VAES_TARGET explicit VaesGcm(std::span<const uint8_t> key) : GcmKey(key) {
    for (int r = 0; r <= rounds_; ++r)
      round_keys4_[r] = _mm512_broadcast_i32x4(round_keys_[r]);
    // Register k of a batch holds blocks 4k..4k+3, which take powers 16-4k down to 13-4k.
    for (int k = 0; k < 4; ++k) {
      alignas(64) __m128i lanes[4];
      for (int j = 0; j < 4; ++j)
        lanes[j] = powers_[kBatchBlocks - 1 - 4 * k - j];
      powers4_[k] = _mm512_load_si512(lanes);
    }
  }

  ~VaesGcm() override {
    OPENSSL_cleanse(round_keys4_, sizeof(round_keys4_));
    OPENSSL_cleanse(powers4_, sizeof(powers4_));
  }

  VAES_TARGET Tag CryptApart(bool sealing, uint8_t* out, std::span<const uint8_t> nonce,
                             const uint8_t* in, size_t len,
                             std::span<const uint8_t> additional) const override {
    Tag tag;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tag.data()),
                     Crypt(out, nonce, in, len, additional, sealing));
    return tag;
  }

 private:
  VAES_TARGET void Encrypt4x4(__m512i (&b)[4]) const {
    for (auto& v : b)
      v = _mm512_xor_si512(v, round_keys4_[0]);
    for (int r = 1; r < rounds_; ++r)
      for (auto& v : b)
        v = _mm512_aesenc_epi128(v, round_keys4_[r]);
    for (auto& v : b)
      v = _mm512_aesenclast_epi128(v, round_keys4_[rounds_]);
  }

  // Counter mode over `len` bytes from `in` to `out` (they may be the same), hashing the
  // associated data and the ciphertext on the way; returns the tag. The counter starts at 2:
  // block 1 masks the tag.
  VAES_TARGET __m128i Crypt(uint8_t* out, std::span<const uint8_t> nonce, const uint8_t* in,
                            size_t len, std::span<const uint8_t> additional, bool sealing) const {
    // The counter is kept as a native integer in the last word and put into big-endian order
    // for each block, so one add steps four blocks at once (and wraps as GCM's counter does).
    const __m128i counter0 = aes_ni::FirstCounter(nonce);
    const __m128i to_big_endian = aes_ni::CounterByteOrder();
    const __m512i to_big_endian4 = _mm512_broadcast_i32x4(to_big_endian);
    const __m128i tag_mask = TagMask(counter0);
    __m512i counters =
        _mm512_add_epi32(_mm512_broadcast_i32x4(counter0),
                         _mm512_setr_epi32(0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4));
    const __m512i step = _mm512_setr_epi32(0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4);

    __m128i hash = aes_ni::HashAdditional(additional, powers_[0]);
    const size_t total = len;
    for (; len >= kBatch; len -= kBatch, in += kBatch, out += kBatch) {
      __m512i stream[4];
      for (auto& s : stream) {
        s = _mm512_shuffle_epi8(counters, to_big_endian4);
        counters = _mm512_add_epi32(counters, step);
      }
      Encrypt4x4(stream);
      __m512i text[4];
      for (int k = 0; k < 4; ++k)
        text[k] = _mm512_loadu_si512(in + 64 * k);
      __m512i result[4];
      for (int k = 0; k < 4; ++k)
        result[k] = _mm512_xor_si512(text[k], stream[k]);
      for (int k = 0; k < 4; ++k)
        _mm512_storeu_si512(out + 64 * k, result[k]);
      const __m512i* cipher = sealing ? result : text;
      Product4 sum;
      for (int k = 0; k < 4; ++k) {
        __m512i x = ReverseBytes4(cipher[k]);
        if (k == 0) x = _mm512_xor_si512(x, _mm512_zextsi128_si512(hash));
        sum.Add(x, powers4_[k]);
      }
      hash = sum.Fold().Reduce();
    }

    // The rest (under one batch) and the length block, hashed with one reduction.
    const size_t blocks = (len + 15) / 16;
    __m512i stream[4];
    for (auto& s : stream) {
      s = _mm512_shuffle_epi8(counters, to_big_endian4);
      counters = _mm512_add_epi32(counters, step);
    }
    if (blocks > 0) Encrypt4x4(stream);
    alignas(64) std::array<uint8_t, kBatch> keystream;
    for (int k = 0; k < 4; ++k)
      _mm512_store_si512(keystream.data() + 64 * k, stream[k]);
    return aes_ni::CryptLastBlocks(out, in, len, keystream.data(), sealing, hash, powers_,
                                   total * 8, additional.size() * 8, tag_mask);
  }

  __m512i round_keys4_[15];
  __m512i powers4_[4];
};

}  // namespace

std::unique_ptr<WideAesGcm> NewVaesGcm(std::span<const uint8_t> key) {
  return std::make_unique<VaesGcm>(key);
}

#pragma GCC diagnostic pop
#undef VAES_TARGET

}  // namespace tarsel::common::crypto

#endif
