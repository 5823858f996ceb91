#pragma once
// GeoIP and GeoSite lists in their protocol-buffer form, for the updater's tests.
#include <cstdint>
#include <string>
#include <vector>

namespace tarsel::component::updater::testing {

// Protocol-buffer pieces for the test lists.
inline std::string Varint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}
inline std::string Bytes(int field, const std::string& value) {
  return Varint(static_cast<uint64_t>(field) << 3 | 2) + Varint(value.size()) + value;
}
// A list whose entries carry these codes and one inner message each.
inline std::string List(const std::vector<std::string>& codes) {
  std::string list;
  for (const auto& code : codes) {
    list += Bytes(1, Bytes(1, code) + Bytes(2, Bytes(1, "\x0a\x00\x00\x00")));
  }
  return list;
}

}  // namespace tarsel::component::updater::testing
