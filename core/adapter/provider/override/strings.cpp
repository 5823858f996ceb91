/*
 * Works on UTF-8 text one character at a time: DecodeCharacter supplies a character with its byte
 * length, and the splitting, case mapping and trimming loops advance by that length. A byte that
 * fits no valid sequence has length 1, so malformed input still moves these loops forward.
 * Splitting by a non-empty separator is the exception: it searches plain bytes and decodes
 * nothing.
 */
#include "adapter/provider/override/strings.h"

#include <unicode/uchar.h>

#include <cstdint>

namespace tarsel::adapter::provider::override {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// The caller must keep `i` below s.size(), because the first byte is read unchecked. `length`
// stays 1 on every failure path and is raised only once the whole sequence has passed. For C3 A9
// the lead byte leaves 3, and (3 << 6) | 0x29 gives U+00E9 with length 2.
char32_t DecodeCharacter(std::string_view s, size_t i, size_t& length) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  length = 1;
  if (b0 < 0x80) return b0;
  size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    c = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    c = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    c = b0 & 0x07;
    min = 0x10000;
  } else {
    return kReplacement;
  }
  if (i + n > s.size()) return kReplacement;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    c = (c << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values past the Unicode range: E0 80 80 yields 0, below
  // the three-byte minimum of 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  length = n;
  return c;
}

namespace {

void Encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

template <class Map>
std::string MapText(std::string_view s, Map map) {
  std::string out;
  // Only a first guess: one invalid input byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t length = 1;
    const char32_t c = DecodeCharacter(s, i, length);
    Encode(static_cast<char32_t>(map(static_cast<UChar32>(c))), out);
    i += length;
  }
  return out;
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::vector<std::string> SplitText(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t length = 1;
      DecodeCharacter(s, i, length);
      out.emplace_back(s.substr(i, length));
      i += length;
    }
    return out;
  }
  // Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
  size_t start = 0;
  while (true) {
    const size_t at = s.find(sep, start);
    if (at == std::string_view::npos) break;
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

// The mapping is one character to one, so U+00DF stays as it is instead of becoming "SS".
std::string UpperText(std::string_view s) {
  return MapText(s, [](UChar32 c) { return u_toupper(c); });
}

std::string LowerText(std::string_view s) {
  return MapText(s, [](UChar32 c) { return u_tolower(c); });
}

std::string_view TrimText(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t length = 1;
    const char32_t c = DecodeCharacter(s, start, length);
    if (!IsSpace(c) || (c == kReplacement && length == 1)) break;
    start += length;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    size_t begin = end - 1;
    while (begin > start && end - begin < 4 && (static_cast<uint8_t>(s[begin]) & 0xC0) == 0x80)
      --begin;
    size_t length = 1;
    char32_t c = DecodeCharacter(s, begin, length);
    // The character must end exactly at `end`, otherwise the last byte is a stray one. For "a"
    // followed by a lone A0 byte, the step back lands on "a", whose length 1 falls short, so the
    // A0 is kept and not taken for U+00A0.
    if (begin + length != end) {
      c = kReplacement;
      begin = end - 1;
    }
    if (!IsSpace(c)) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

}  // namespace tarsel::adapter::provider::override
