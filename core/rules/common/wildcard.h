#pragma once
// Wildcard patterns of the rule language: "*" stands for any run of bytes (dots included),
// "?" for exactly one byte; every other byte stands for itself. No case or Unicode handling.
#include <string_view>

namespace tarsel::rules::common::wildcard {

bool Match(std::string_view pattern, std::string_view text);

}  // namespace tarsel::rules::common::wildcard
