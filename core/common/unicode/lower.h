#pragma once
// Unicode lower-casing shared by everything that compares names without regard to case
// (domain patterns, rule payloads).
#include <string>
#include <string_view>

namespace tarsel::common::unicode {

// Full Unicode lower-casing: the length may change. ASCII text is lowered byte by byte; text
// that is not valid UTF-8 comes back unchanged.
std::string ToLower(std::string_view text);

}  // namespace tarsel::common::unicode
