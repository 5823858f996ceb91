/*
 * Lower-cases UTF-8 text along two paths. Pure ASCII input, the empty text included, is handled in
 * a local loop and does not reach ICU; any other input goes through an ICU case map that is opened
 * for the call and closed by its owner. When the ICU path cannot finish, the input is returned as
 * it came.
 */
#include "common/unicode/lower.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace tarsel::common::unicode {

std::string ToLower(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // ICU carries the Unicode case tables, including the mappings that change the length.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(text.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), static_cast<int32_t>(text.size()), &status);
    // On overflow ICU returns the full length needed, so the second attempt has exactly enough
    // room. The terminator no longer fits then, which ICU reports as a warning that U_FAILURE lets
    // through.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(text);
}

}  // namespace tarsel::common::unicode
