#include "rules/common/text.h"

#include <algorithm>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tarsel::rules::common {
namespace {

bool IsASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The code point at `i` (advancing it); an ill-formed byte reads as U+FFFD.
UChar32 Next(std::string_view text, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  return c < 0 ? 0xFFFD : c;
}

void Append(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string ToUpper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (IsASCII(text)) {
    for (char c : text)
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  for (int32_t i = 0; i < static_cast<int32_t>(text.size());)
    Append(out, u_toupper(Next(text, i)));
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  int32_t i = 0;
  int32_t j = 0;
  while (i < static_cast<int32_t>(a.size()) && j < static_cast<int32_t>(b.size())) {
    const UChar32 x = Next(a, i);
    const UChar32 y = Next(b, j);
    if (x != y && u_foldCase(x, U_FOLD_CASE_DEFAULT) != u_foldCase(y, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
  }
  return i == static_cast<int32_t>(a.size()) && j == static_cast<int32_t>(b.size());
}

std::string_view TrimSpace(std::string_view text) {
  int32_t begin = 0;
  while (begin < static_cast<int32_t>(text.size())) {
    int32_t next = begin;
    if (!u_isUWhiteSpace(Next(text, next))) break;
    begin = next;
  }
  int32_t end = static_cast<int32_t>(text.size());
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace tarsel::rules::common
