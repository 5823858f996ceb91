/*
 * Evaluates a polynomial over GF(2^128) at the point given by the key, one 16-byte block at a
 * time. UpdatePadded cuts its input into blocks, Block folds each into the running state with one
 * field multiplication, and Final writes that state out. The multiplication runs on either Dot or
 * DotHardware, chosen once per object in the constructor; both build the same four-word product
 * and share Reduce, so they must agree bit for bit.
 */
#include "common/crypto/polyval.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define POLYVAL_HAS_CLMUL 1
#endif

namespace tarsel::common::crypto {
namespace polyval_math {

uint64_t LoadLe64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | p[i];
  return v;
}

void StoreLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Carry-less 32x32 multiply with integer multiplies: the bits are spread four apart so that the
// carries of each partial product land on bits that the masks then discard.
uint64_t Clmul32(uint32_t x, uint32_t y) {
  // Each masked operand has at most 8 set bits, so at most 8 ones add up in any column. That sum
  // fits in four bits and cannot carry into the next kept column.
  const uint64_t x0 = x & 0x11111111u, x1 = x & 0x22222222u, x2 = x & 0x44444444u,
                 x3 = x & 0x88888888u;
  const uint64_t y0 = y & 0x11111111u, y1 = y & 0x22222222u, y2 = y & 0x44444444u,
                 y3 = y & 0x88888888u;
  uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  z0 &= 0x1111111111111111u;
  z1 &= 0x2222222222222222u;
  z2 &= 0x4444444444444444u;
  z3 &= 0x8888888888888888u;
  return z0 | z1 | z2 | z3;
}

// 64x64 -> 128 bits (Karatsuba over the 32-bit halves).
void Clmul64(uint64_t x, uint64_t y, uint64_t& lo, uint64_t& hi) {
  const uint32_t xl = static_cast<uint32_t>(x), xh = static_cast<uint32_t>(x >> 32);
  const uint32_t yl = static_cast<uint32_t>(y), yh = static_cast<uint32_t>(y >> 32);
  const uint64_t a = Clmul32(xl, yl), b = Clmul32(xh, yh);
  // Leaves the cross terms xl*yh ^ xh*yl, which belong 32 bits up and so straddle lo and hi.
  const uint64_t m = Clmul32(xl ^ xh, yl ^ yh) ^ a ^ b;
  lo = a ^ (m << 32);
  hi = b ^ (m >> 32);
}

// Adds multiples of the polynomial to clear the low 128 bits of the 256-bit product d0..d3,
// one 64-bit word at a time, then divides by x^128.
void Reduce(uint64_t d0, uint64_t d1, uint64_t d2, uint64_t d3, uint64_t& r_lo, uint64_t& r_hi) {
  // Shifts of 63, 62 and 57 are the x^127, x^126 and x^121 terms landing in the next word; the
  // right shifts below carry their overflow. With d0 = 1, d1 flips bits 63, 62 and 57, and d2
  // flips bit 0. This must come first, since d1's own folding needs the updated value.
  d1 ^= (d0 << 63) ^ (d0 << 62) ^ (d0 << 57);
  d2 ^= d0 ^ (d0 >> 1) ^ (d0 >> 2) ^ (d0 >> 7);
  d2 ^= (d1 << 63) ^ (d1 << 62) ^ (d1 << 57);
  d3 ^= d1 ^ (d1 >> 1) ^ (d1 >> 2) ^ (d1 >> 7);
  r_lo = d2;
  r_hi = d3;
}

// a * b * x^-128 modulo x^128 + x^127 + x^126 + x^121 + 1, elements little-endian.
void Dot(uint64_t a_lo, uint64_t a_hi, uint64_t b_lo, uint64_t b_hi, uint64_t& r_lo,
         uint64_t& r_hi) {
  uint64_t d0, d1, d2, d3, m0, m1;
  Clmul64(a_lo, b_lo, d0, d1);
  Clmul64(a_hi, b_hi, d2, d3);
  Clmul64(a_lo ^ a_hi, b_lo ^ b_hi, m0, m1);
  m0 ^= d0 ^ d2;
  m1 ^= d1 ^ d3;
  Reduce(d0, d1 ^ m0, d2 ^ m1, d3, r_lo, r_hi);
}

#ifdef POLYVAL_HAS_CLMUL
bool HardwareSupported() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

// The same product on the carry-less multiply instruction.
__attribute__((target("pclmul,sse4.1"))) void DotHardware(uint64_t a_lo, uint64_t a_hi,
                                                          uint64_t b_lo, uint64_t b_hi,
                                                          uint64_t& r_lo, uint64_t& r_hi) {
  const __m128i a = _mm_set_epi64x(static_cast<int64_t>(a_hi), static_cast<int64_t>(a_lo));
  const __m128i b = _mm_set_epi64x(static_cast<int64_t>(b_hi), static_cast<int64_t>(b_lo));
  const __m128i lo = _mm_clmulepi64_si128(a, b, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(a, b, 0x11);
  // Plain cross products, high half of a by low half of b and the reverse, so nothing has to be
  // removed afterwards as in Dot.
  const __m128i mid =
      _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  const uint64_t m0 = static_cast<uint64_t>(_mm_cvtsi128_si64(mid));
  const uint64_t m1 = static_cast<uint64_t>(_mm_extract_epi64(mid, 1));
  Reduce(static_cast<uint64_t>(_mm_cvtsi128_si64(lo)),
         static_cast<uint64_t>(_mm_extract_epi64(lo, 1)) ^ m0,
         static_cast<uint64_t>(_mm_cvtsi128_si64(hi)) ^ m1,
         static_cast<uint64_t>(_mm_extract_epi64(hi, 1)), r_lo, r_hi);
}
#else
bool HardwareSupported() {
  return false;
}
#endif

}  // namespace polyval_math

// A request for hardware is dropped when the CPU lacks the instructions, so Block can rely on
// hardware_ alone.
Polyval::Polyval(std::span<const uint8_t, 16> key, bool hardware)
    : h_lo_(polyval_math::LoadLe64(key.data())),
      h_hi_(polyval_math::LoadLe64(key.data() + 8)),
      hardware_(hardware && polyval_math::HardwareSupported()) {}

Polyval::~Polyval() {
  sodium_memzero(&h_lo_, sizeof h_lo_);
  sodium_memzero(&h_hi_, sizeof h_hi_);
}

void Polyval::Block(const uint8_t* b) {
  // Horner's step: state = (state ^ block) * key. The operands are passed by value, so the state
  // can also be the output.
  const uint64_t x_lo = s_lo_ ^ polyval_math::LoadLe64(b);
  const uint64_t x_hi = s_hi_ ^ polyval_math::LoadLe64(b + 8);
#ifdef POLYVAL_HAS_CLMUL
  if (hardware_) return polyval_math::DotHardware(x_lo, x_hi, h_lo_, h_hi_, s_lo_, s_hi_);
#endif
  polyval_math::Dot(x_lo, x_hi, h_lo_, h_hi_, s_lo_, s_hi_);
}

// Padding is applied per call: 20 bytes become one full block and one of 4 bytes plus 12 zeros.
// Splitting a message between calls anywhere but a multiple of 16 therefore changes the hash.
// Empty data leaves the state alone.
void Polyval::UpdatePadded(std::span<const uint8_t> data) {
  size_t i = 0;
  for (; i + 16 <= data.size(); i += 16)
    Block(data.data() + i);
  if (i < data.size()) {
    uint8_t last[16] = {};
    std::memcpy(last, data.data() + i, data.size() - i);
    Block(last);
  }
}

// Leaves the state unchanged, so hashing may continue afterwards; before any block the result is
// 16 zero bytes.
void Polyval::Final(uint8_t out[16]) const {
  polyval_math::StoreLe64(out, s_lo_);
  polyval_math::StoreLe64(out + 8, s_hi_);
}

}  // namespace tarsel::common::crypto
