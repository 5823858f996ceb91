/*
 * Implements the helpers that need more than a template: turning a JSON value into a list of
 * strings, comparing names without regard to case, and reversing text by code point. None of them
 * keeps state, and only the JSON conversion can report an error.
 */
#include "common/utils/slices.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace tarsel::common::utils {
namespace {

std::string ScalarText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  // A nested array or object also lands here and becomes its JSON text.
  return v.dump();  // numbers in decimal, true/false, null
}

// Bytes of the UTF-8 sequence starting with `lead` (1 for an invalid lead byte).
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

}  // namespace

Result<std::vector<std::string>> ToStringSlice(const nlohmann::json& value) {
  if (value.is_string()) return std::vector<std::string>{value.get<std::string>()};
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const auto& item : value)
      out.push_back(ScalarText(item));
    return out;
  }
  return Error::New("value format error, must be string or array");
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many bytes from b as a holds. The casts
  // matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Reverse(std::string_view text) {
  std::vector<std::string_view> points;
  for (size_t i = 0; i < text.size();) {
    // Clamped so that a sequence cut off at the end of the text stays within it.
    size_t n = std::min(SequenceLength(static_cast<unsigned char>(text[i])), text.size() - i);
    points.push_back(text.substr(i, n));
    i += n;
  }
  std::string out;
  out.reserve(text.size());
  for (auto it = points.rbegin(); it != points.rend(); ++it)
    out += *it;
  return out;
}

}  // namespace tarsel::common::utils
