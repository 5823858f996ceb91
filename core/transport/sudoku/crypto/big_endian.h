#pragma once
// Unsigned numbers of n bytes (n up to 8), most significant byte first, as the Sudoku records
// and key exchange messages carry them.
#include <cstdint>
#include <vector>

namespace tarsel::transport::sudoku::crypto {

inline void PutBE(uint8_t* out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8)
    out[i] = static_cast<uint8_t>(v);
}

// Appends the n bytes to `out`.
inline void PutBE(std::vector<uint8_t>& out, uint64_t v, int n) {
  out.resize(out.size() + static_cast<size_t>(n));
  PutBE(out.data() + out.size() - n, v, n);
}

inline uint64_t GetBE(const uint8_t* in, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | in[i];
  return v;
}

}  // namespace tarsel::transport::sudoku::crypto
