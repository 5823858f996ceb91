#include "common/maphash/maphash.h"

#include <random>

namespace tarsel::common::maphash {

Seed MakeSeed() {
  // random_device reads the kernel's random source on Linux; a seed only spreads keys, so it
  // needs no stronger guarantee than that.
  thread_local std::random_device device;
  for (;;) {
    const uint64_t s = (static_cast<uint64_t>(device()) << 32) | device();
    if (s != 0) return Seed{s};
  }
}

namespace detail {

namespace {
uint64_t Read64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
}  // namespace

uint64_t HashBytes(uint64_t seed, const void* data, size_t len) {
  // Eight bytes at a time, each word folded with the running state; the tail is read as one
  // short word. The length is mixed in so that "a" and "a\0" differ.
  const auto* p = static_cast<const unsigned char*>(data);
  uint64_t h = seed ^ Fold(len ^ kMulB, kMulA);
  while (len >= 8) {
    h = Fold(h ^ Read64(p), kMulA);
    p += 8;
    len -= 8;
  }
  if (len > 0) {
    uint64_t tail = 0;
    std::memcpy(&tail, p, len);
    h = Fold(h ^ tail, kMulA);
  }
  return Fold(h, kMulB);
}

}  // namespace detail
}  // namespace tarsel::common::maphash
