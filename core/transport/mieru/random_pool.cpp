#include "transport/mieru/random_pool.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace tarsel::transport::mieru {

void RandomPool::Fill(uint8_t* out, size_t n) {
  while (n > 0) {
    if (used_ == bytes_.size()) {
      randombytes_buf(bytes_.data(), bytes_.size());
      used_ = 0;
    }
    const size_t take = std::min(n, bytes_.size() - used_);
    std::memcpy(out, bytes_.data() + used_, take);
    used_ += take;
    out += take;
    n -= take;
  }
}

uint32_t RandomPool::Uniform(uint32_t below) {
  if (below < 2) return 0;
  // Rejection below the largest multiple of `below` keeps every value equally likely.
  const uint32_t limit = (0u - below) % below;
  for (;;) {
    uint32_t r = 0;
    Fill(reinterpret_cast<uint8_t*>(&r), sizeof r);
    if (r >= limit) return r % below;
  }
}

}  // namespace tarsel::transport::mieru
