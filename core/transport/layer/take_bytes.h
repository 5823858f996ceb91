#pragma once
// Handing out bytes a layer read ahead: `bytes` from `at` on are still to be handed out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace tarsel::transport::layer {

// Copies what fits into p and returns how much; once all is handed out, `bytes` is emptied
// and `at` goes back to 0.
template <class Bytes>
size_t TakeBytes(Bytes& bytes, size_t& at, std::span<uint8_t> p) {
  const size_t n = std::min(p.size(), bytes.size() - at);
  if (n > 0) std::memcpy(p.data(), bytes.data() + at, n);
  at += n;
  if (at == bytes.size()) {
    bytes.clear();
    at = 0;
  }
  return n;
}

}  // namespace tarsel::transport::layer
