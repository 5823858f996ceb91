/*
 * Converts between hex text and bytes, two digits to a byte, so that tests can write and compare
 * binary data as strings.
 */
#pragma once
// Hex strings to bytes and back for the tests' published vectors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::transport::quic::testing {

// A last digit without a partner is ignored: "abc" gives the single byte 0xab.
inline std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

template <class Bytes>
std::string ToHex(const Bytes& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace tarsel::transport::quic::testing
