#pragma once
// `HashType`: the MD5 content hash of downloaded provider and geodata files, and the
// process-wide seeded string hash (`MapHash`, `GlobalID`).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"

namespace tarsel::common::utils {

class HashType {
 public:
  // All zero: no hash known.
  HashType() = default;

  bool Equal(const HashType& other) const { return md5_ == other.md5_; }
  std::vector<uint8_t> Bytes() const { return {md5_.begin(), md5_.end()}; }
  // 32 lower-case hexadecimal digits.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // 32 hexadecimal digits of either case; fails with "invalid hash length" or the hex
  // decoder's error.
  Error UnmarshalText(std::string_view text);
  std::vector<uint8_t> MarshalBinary() const { return Bytes(); }
  // Exactly 16 bytes; any other length fails with "invalid hash length" and changes nothing.
  Error UnmarshalBinary(std::span<const uint8_t> bytes);
  static constexpr int Len() { return 16; }
  bool IsValid() const;

  friend bool operator==(const HashType&, const HashType&) = default;

 private:
  friend HashType MakeHash(std::span<const uint8_t> data);
  std::array<uint8_t, 16> md5_{};
};

HashType MakeHash(std::span<const uint8_t> data);
HashType MakeHash(std::string_view data);

// A seeded 64-bit hash of the text; the seed is random per process and never 0.
uint64_t MapHash(std::string_view text);
// MapHash as 8 little-endian bytes.
std::array<uint8_t, 8> GlobalID(std::string_view text);

}  // namespace tarsel::common::utils
