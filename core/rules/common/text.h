#pragma once
// Text helpers of the rule language: Unicode case mapping and trimming.
#include <string>
#include <string_view>

#include "common/unicode/lower.h"

namespace tarsel::rules::common {

// Full Unicode lower-casing (the length may change).
using ::tarsel::common::unicode::ToLower;
// Upper-casing code point by code point (simple mapping).
std::string ToUpper(std::string_view text);
// Equal under Unicode simple case folding.
bool EqualFold(std::string_view a, std::string_view b);
// Without leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace tarsel::rules::common
