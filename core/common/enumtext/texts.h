#pragma once
// The texts of an IntEnum's members, kept in a table indexed by the member's number.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::common::enumtext {

// texts[value], or `otherwise` for a number outside the table.
std::string TextAt(std::span<const char* const> texts, int32_t value, std::string_view otherwise);

// The index of `text`, lower-cased (ASCII), in `texts`; nullopt when it is not there.
std::optional<int32_t> IndexOfLowered(std::span<const char* const> texts, std::string_view text);

// An UnmarshalText: sets `value` to IndexOfLowered(texts, text), or leaves it and returns
// `invalid` when the text is not there.
Error SetFromText(int32_t& value, std::span<const char* const> texts, std::string_view text,
                  const Error& invalid);

}  // namespace tarsel::common::enumtext
