#pragma once
// POLYVAL (RFC 8452, section 3): the universal hash of AES-GCM-SIV, computed without secret-
// dependent branches or table lookups: on the CPU's carry-less multiply where it has one,
// otherwise with integer multiplies.
#include <array>
#include <cstdint>
#include <span>

namespace tarsel::common::crypto {

class Polyval {
 public:
  // hardware false keeps to the integer form even where the instruction exists (for its test).
  explicit Polyval(std::span<const uint8_t, 16> key, bool hardware = true);
  ~Polyval();
  // Hashes data as whole blocks, the last one zero-padded.
  void UpdatePadded(std::span<const uint8_t> data);
  void Final(uint8_t out[16]) const;

 private:
  void Block(const uint8_t* b);
  uint64_t h_lo_, h_hi_;
  uint64_t s_lo_ = 0, s_hi_ = 0;
  bool hardware_;
};

}  // namespace tarsel::common::crypto
