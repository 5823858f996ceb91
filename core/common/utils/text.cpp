/*
 * Trims, splits, compares and re-cases byte strings. Trimming and splitting return views into the
 * caller's buffer, which must outlive them, while the two case converters return strings of their
 * own.
 */
#include "common/utils/text.h"

#include <algorithm>
#include <cctype>

namespace tarsel::common::utils {

std::string_view Trim(std::string_view text, std::string_view cutset) {
  const size_t first = text.find_first_not_of(cutset);
  // True for empty text too; past this check a last kept character is sure to exist.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(cutset);
  return text.substr(first, last - first + 1);
}

std::string_view TrimSpace(std::string_view text) {
  return Trim(text, " \t\n\v\f\r");
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  // The unsigned char parameter matters, because std::tolower is undefined for negative char
  // values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string_view> SplitAll(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t sep = text.find_first_of(separators, from);
    // Without a further separator the count is npos, which substr cuts at the end; after "x:" from
    // equals the size and gives "".
    parts.push_back(text.substr(from, sep == std::string_view::npos ? sep : sep - from));
    if (sep == std::string_view::npos) return parts;
    from = sep + 1;
  }
}

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

}  // namespace tarsel::common::utils
