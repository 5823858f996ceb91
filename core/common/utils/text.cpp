#include "common/utils/text.h"

#include <algorithm>
#include <cctype>

namespace tarsel::common::utils {

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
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
    parts.push_back(text.substr(from, sep == std::string_view::npos ? sep : sep - from));
    if (sep == std::string_view::npos) return parts;
    from = sep + 1;
  }
}

}  // namespace tarsel::common::utils
