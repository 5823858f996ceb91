#include "common/crypto/chacha.h"

#include <array>
#include <cstring>

namespace tarsel::common::crypto {
namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Rotl(uint32_t v, int n) {
  return v << n | v >> (32 - n);
}

void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d = Rotl(d ^ a, 16);
  c += d;
  b = Rotl(b ^ c, 12);
  a += b;
  d = Rotl(d ^ a, 8);
  c += d;
  b = Rotl(b ^ c, 7);
}

// One 64-byte key-stream block for the state (constants, key, counter, nonce).
void Block(int rounds, const std::array<uint32_t, 16>& state, uint8_t out[64]) {
  std::array<uint32_t, 16> x = state;
  for (int i = 0; i < rounds; i += 2) {
    QuarterRound(x[0], x[4], x[8], x[12]);
    QuarterRound(x[1], x[5], x[9], x[13]);
    QuarterRound(x[2], x[6], x[10], x[14]);
    QuarterRound(x[3], x[7], x[11], x[15]);
    QuarterRound(x[0], x[5], x[10], x[15]);
    QuarterRound(x[1], x[6], x[11], x[12]);
    QuarterRound(x[2], x[7], x[8], x[13]);
    QuarterRound(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i)
    Store32(out + 4 * i, x[i] + state[i]);
}

}  // namespace

void ChaChaXor(int rounds, std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
               uint32_t counter, const uint8_t* in, uint8_t* out, size_t n) {
  std::array<uint32_t, 16> state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i)
    state[4 + i] = Load32(key.data() + 4 * i);
  state[12] = counter;
  for (int i = 0; i < 3; ++i)
    state[13 + i] = Load32(nonce.data() + 4 * i);
  uint8_t stream[64];
  while (n > 0) {
    Block(rounds, state, stream);
    ++state[12];
    const size_t take = n < 64 ? n : 64;
    for (size_t i = 0; i < take; ++i)
      out[i] = in[i] ^ stream[i];
    in += take;
    out += take;
    n -= take;
  }
  std::memset(stream, 0, sizeof stream);
}

}  // namespace tarsel::common::crypto
