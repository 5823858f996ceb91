#pragma once
// XorShift128Plus: the generator both ends of a ShadowsocksR protocol seed with shared bytes so
// that they draw the same lengths and positions.
#include <cstdint>
#include <span>

namespace tarsel::transport::ssr::tools {

class XorShift128Plus {
 public:
  uint64_t Next();
  // The seed has at least 16 bytes: s0 and s1 are its first two little-endian words.
  void InitFromBin(std::span<const uint8_t> seed);
  // The same with the seed's first two bytes replaced by `length` (little-endian), then four
  // outputs skipped.
  void InitFromBinAndLength(std::span<const uint8_t> seed, int length);

 private:
  uint64_t s0_ = 0;
  uint64_t s1_ = 0;
};

}  // namespace tarsel::transport::ssr::tools
