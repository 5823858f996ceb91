/*
 * Converts between enumeration numbers and their texts by position in a table. SetFromText relies
 * on IndexOfLowered and writes the number only after a match.
 */
#include "common/enumtext/texts.h"

#include "common/utils/text.h"

namespace tarsel::common::enumtext {

std::string TextAt(std::span<const char* const> texts, int32_t value, std::string_view otherwise) {
  if (value < 0 || static_cast<size_t>(value) >= texts.size()) return std::string(otherwise);
  return texts[value];
}

// Only the input is lowered, so table entries must already be lower-case to match. The first match
// wins.
std::optional<int32_t> IndexOfLowered(std::span<const char* const> texts, std::string_view text) {
  const std::string lower = utils::AsciiLower(text);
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
