#include "listener/tun/parse_mac.h"

#include "common/utils/hex_value.h"

namespace tarsel::listener::tun {

namespace {

using common::utils::HexValue;

// Octets from groups of `group` hex digits, each group but the last followed by `separator`.
bool ReadGroups(std::string_view text, size_t group, char separator, std::vector<uint8_t>& out) {
  const size_t stride = group + 1;
  if ((text.size() + 1) % stride != 0) return false;
  const size_t groups = (text.size() + 1) / stride;
  const size_t octets = groups * group / 2;
  if (octets != 6 && octets != 8 && octets != 20) return false;
  for (size_t g = 0; g < groups; ++g) {
    const size_t at = g * stride;
    if (g + 1 < groups && text[at + group] != separator) return false;
    for (size_t i = 0; i < group; i += 2) {
      const int high = HexValue(text[at + i]);
      const int low = HexValue(text[at + i + 1]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
  }
  return true;
}

}  // namespace

Result<std::vector<uint8_t>> ParseMAC(std::string_view text) {
  std::vector<uint8_t> out;
  bool ok = false;
  // The shortest form, MAC-48 with dots, has 14 characters.
  if (text.size() >= 14) {
    if (text[2] == ':' || text[2] == '-') {
      ok = ReadGroups(text, 2, text[2], out);
    } else if (text[4] == '.') {
      ok = ReadGroups(text, 4, '.', out);
    }
  }
  if (!ok) return Errorf("address %s: invalid MAC address", std::string(text));
  return out;
}

Result<std::vector<std::vector<uint8_t>>> ParseMACs(const std::vector<std::string>& texts,
                                                    std::string_view setting) {
  std::vector<std::vector<uint8_t>> out;
  for (const std::string& text : texts) {
    auto mac = ParseMAC(text);
    if (!mac) return Errorf("%s: %s", std::string(setting), mac.error().text());
    out.push_back(std::move(*mac));
  }
  return out;
}

}  // namespace tarsel::listener::tun
