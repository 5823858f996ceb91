#include "common/enumtext/texts.h"

#include <algorithm>
#include <cctype>

namespace tarsel::common::enumtext {

std::string TextAt(std::span<const char* const> texts, int32_t value, std::string_view otherwise) {
  if (value < 0 || static_cast<size_t>(value) >= texts.size()) return std::string(otherwise);
  return texts[value];
}

std::optional<int32_t> IndexOfLowered(std::span<const char* const> texts, std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t i = 0; i < texts.size(); ++i) {
    if (lower == texts[i]) return static_cast<int32_t>(i);
  }
  return std::nullopt;
}

Error SetFromText(int32_t& value, std::span<const char* const> texts, std::string_view text,
                  const Error& invalid) {
  std::optional<int32_t> index = IndexOfLowered(texts, text);
  if (!index) return invalid;
  value = *index;
  return {};
}

}  // namespace tarsel::common::enumtext
