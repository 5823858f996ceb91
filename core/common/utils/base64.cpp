/*
 * Turns base64 text into bytes with one decoder driven by a 256-entry lookup table. The two public
 * functions differ only in the table they build and in whether "=" padding is demanded. Up to four
 * symbols are gathered per round, packed into 24 bits and written out as one to three bytes, until
 * the text ends or a bad byte stops the decoding.
 */
#include "common/utils/base64.h"

#include <array>

namespace tarsel::common::utils {

namespace {

struct Alphabet {
  std::array<uint8_t, 256> values;  // 0xff: not in the alphabet
  bool padded;
};

Alphabet MakeAlphabet(std::string_view symbols, bool padded) {
  Alphabet a{};
  a.values.fill(0xff);
  for (size_t i = 0; i < symbols.size(); ++i)
    a.values[static_cast<uint8_t>(symbols[i])] = static_cast<uint8_t>(i);
  a.padded = padded;
  return a;
}

Error BadByte(size_t at) {
  return Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(at));
}

bool LineBreak(char c) {
  return c == '\n' || c == '\r';
}

// Decodes quantum by quantum; the position in an error is the first byte that cannot be.
Result<std::vector<uint8_t>> Decode(const Alphabet& a, std::string_view src) {
  std::vector<uint8_t> out;
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  while (true) {
    uint8_t quantum[4] = {0, 0, 0, 0};
    size_t have = 4;
    bool last = false;
    for (size_t j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return out;
        // One leftover symbol holds just six bits, too few for a byte. The position steps back to
        // the start of the unfinished group: "Zm9vYg" with padding required ends at 6 with j at 2,
        // giving 4.
        if (j == 1 || a.padded) return BadByte(si - j);
        have = j;
        last = true;
        break;
      }
      const char in = src[si++];
      const uint8_t v = a.values[static_cast<uint8_t>(in)];
      if (v != 0xff) {
        quantum[j] = v;
        continue;
      }
      if (LineBreak(in)) {
        // Undoes the loop's increment so that a line break takes no symbol slot. At j = 0 the
        // unsigned value wraps and the increment brings it back to 0.
        --j;
        continue;
      }
      if (!a.padded || in != '=') return BadByte(si - 1);
      // Padding ends the text: "==" after two symbols, "=" after three.
      if (j < 2) return BadByte(si - 1);
      if (j == 2) {
        while (si < src.size() && LineBreak(src[si]))
          ++si;
        if (si == src.size()) return BadByte(src.size());
        if (src[si] != '=') return BadByte(si - 1);
        ++si;
      }
      while (si < src.size() && LineBreak(src[si]))
        ++si;
      if (si < src.size()) return BadByte(si);
      have = j;
      last = true;
      break;
    }
    // Unfilled slots are zero, and n symbols give n - 1 bytes. "Zg==" has values 25 and 32, whose
    // top eight bits are 0x66, "f"; the four bits left over are dropped.
    const uint32_t bits = uint32_t{quantum[0]} << 18 | uint32_t{quantum[1]} << 12 |
                          uint32_t{quantum[2]} << 6 | quantum[3];
    out.push_back(static_cast<uint8_t>(bits >> 16));
    if (have > 2) out.push_back(static_cast<uint8_t>(bits >> 8));
    if (have > 3) out.push_back(static_cast<uint8_t>(bits));
    if (last) return out;
  }
}

}  // namespace

Result<std::vector<uint8_t>> DecodeStdBase64(std::string_view text) {
  // Built on the first call and then shared read-only, so concurrent callers need no lock.
  static const Alphabet a =
      MakeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
  return Decode(a, text);
}

Result<std::vector<uint8_t>> DecodeRawURLBase64(std::string_view text) {
  static const Alphabet a =
      MakeAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
  return Decode(a, text);
}

}  // namespace tarsel::common::utils
