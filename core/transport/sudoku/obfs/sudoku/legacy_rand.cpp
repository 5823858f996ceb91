#include "transport/sudoku/obfs/sudoku/legacy_rand.h"

namespace tarsel::transport::sudoku::obfs::sudoku {

namespace {

constexpr int64_t kInt32Max = 2147483647;

// 48271 * x mod (2^31 - 1) by Schrage's method, in 32-bit arithmetic as the reference does.
int32_t SeedStep(int32_t x) {
  constexpr int32_t a = 48271, q = 44488, r = 3399;
  int32_t hi = x / q;
  int32_t lo = x % q;
  x = a * lo - r * hi;
  if (x < 0) x += static_cast<int32_t>(kInt32Max);
  return x;
}

}  // namespace

void LegacyRand::Seed(int64_t seed) {
  tap_ = 0;
  feed_ = kLength - kTap;
  seed %= kInt32Max;
  if (seed < 0) seed += kInt32Max;
  if (seed == 0) seed = 89482311;
  auto x = static_cast<int32_t>(seed);
  for (int i = -20; i < kLength; ++i) {
    x = SeedStep(x);
    if (i < 0) continue;
    // Shifts beyond bit 63 are dropped: work on the unsigned pattern.
    uint64_t u = static_cast<uint64_t>(static_cast<int64_t>(x)) << 40;
    x = SeedStep(x);
    u ^= static_cast<uint64_t>(static_cast<int64_t>(x)) << 20;
    x = SeedStep(x);
    u ^= static_cast<uint64_t>(static_cast<int64_t>(x));
    u ^= static_cast<uint64_t>(kCooked[i]);
    vec_[i] = static_cast<int64_t>(u);
  }
}

uint64_t LegacyRand::Uint64() {
  if (--tap_ < 0) tap_ += kLength;
  if (--feed_ < 0) feed_ += kLength;
  uint64_t x = static_cast<uint64_t>(vec_[feed_]) + static_cast<uint64_t>(vec_[tap_]);
  vec_[feed_] = static_cast<int64_t>(x);
  return x;
}

int32_t LegacyRand::Int31n(int32_t n) {
  auto bound = static_cast<uint32_t>(n);
  uint64_t prod = uint64_t{Uint32()} * bound;
  auto low = static_cast<uint32_t>(prod);
  if (low < bound) {
    uint32_t threshold = (0u - bound) % bound;
    while (low < threshold) {
      prod = uint64_t{Uint32()} * bound;
      low = static_cast<uint32_t>(prod);
    }
  }
  return static_cast<int32_t>(prod >> 32);
}

}  // namespace tarsel::transport::sudoku::obfs::sudoku
