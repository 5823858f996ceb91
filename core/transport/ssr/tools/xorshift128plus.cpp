#include "transport/ssr/tools/xorshift128plus.h"

#include <array>
#include <cstring>

namespace tarsel::transport::ssr::tools {

namespace {

uint64_t LittleEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}

}  // namespace

uint64_t XorShift128Plus::Next() {
  uint64_t x = s0_;
  const uint64_t y = s1_;
  s0_ = y;
  x ^= x << 23;
  s1_ = x ^ y ^ (x >> 17) ^ (y >> 26);
  return s1_ + y;
}

void XorShift128Plus::InitFromBin(std::span<const uint8_t> seed) {
  s0_ = LittleEndian64(seed.data());
  s1_ = LittleEndian64(seed.data() + 8);
}

void XorShift128Plus::InitFromBinAndLength(std::span<const uint8_t> seed, int length) {
  std::array<uint8_t, 16> head{};
  std::memcpy(head.data(), seed.data(), head.size());
  head[0] = static_cast<uint8_t>(length);
  head[1] = static_cast<uint8_t>(length >> 8);
  InitFromBin(head);
  for (int i = 0; i < 4; ++i)
    Next();
}

}  // namespace tarsel::transport::ssr::tools
