#include "common/crypto/chacha.h"

#include <array>
#include <bit>
#include <cstring>

namespace tarsel::common::crypto {
namespace {

uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One 64-byte key-stream block for the state (constants, key, counter, nonce). The four rows
// of the state are kept as 4-lane vectors (GCC/clang vector extensions, SIMD on any target):
// a column round works on whole rows, and rotating rows 1-3 turns diagonals into columns.
using Row = uint32_t __attribute__((vector_size(16)));

Row Rotl(Row v, int n) {
  return v << n | v >> (32 - n);
}

void RowRound(Row& a, Row& b, Row& c, Row& d) {
  a += b;
  d = Rotl(d ^ a, 16);
  c += d;
  b = Rotl(b ^ c, 12);
  a += b;
  d = Rotl(d ^ a, 8);
  c += d;
  b = Rotl(b ^ c, 7);
}

void Block(int rounds, const std::array<uint32_t, 16>& state, uint8_t out[64]) {
  Row start[4];
  std::memcpy(start, state.data(), sizeof start);
  Row a = start[0], b = start[1], c = start[2], d = start[3];
  for (int i = 0; i < rounds; i += 2) {
    RowRound(a, b, c, d);
    b = __builtin_shufflevector(b, b, 1, 2, 3, 0);
    c = __builtin_shufflevector(c, c, 2, 3, 0, 1);
    d = __builtin_shufflevector(d, d, 3, 0, 1, 2);
    RowRound(a, b, c, d);
    b = __builtin_shufflevector(b, b, 3, 0, 1, 2);
    c = __builtin_shufflevector(c, c, 2, 3, 0, 1);
    d = __builtin_shufflevector(d, d, 1, 2, 3, 0);
  }
  // The key stream is the words in little-endian order, which is memory order on the targets
  // we build for (checked at compile time).
  static_assert(std::endian::native == std::endian::little);
  const Row rows[4] = {a + start[0], b + start[1], c + start[2], d + start[3]};
  std::memcpy(out, rows, 64);
}

}  // namespace

void ChaChaXor(int rounds, std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
               uint32_t counter, const uint8_t* in, uint8_t* out, size_t n) {
  std::array<uint32_t, 16> state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i)
    state[4 + i] = LoadLe32(key.data() + 4 * i);
  state[12] = counter;
  for (int i = 0; i < 3; ++i)
    state[13 + i] = LoadLe32(nonce.data() + 4 * i);
  uint8_t stream[64];
  while (n > 0) {
    Block(rounds, state, stream);
    ++state[12];
    const size_t take = n < 64 ? n : 64;
    if (take == 64) {
      Row text[4], key_stream[4];
      std::memcpy(text, in, 64);
      std::memcpy(key_stream, stream, 64);
      for (int i = 0; i < 4; ++i)
        text[i] ^= key_stream[i];
      std::memcpy(out, text, 64);
    } else {
      for (size_t i = 0; i < take; ++i)
        out[i] = in[i] ^ stream[i];
    }
    in += take;
    out += take;
    n -= take;
  }
  std::memset(stream, 0, sizeof stream);
}

}  // namespace tarsel::common::crypto
