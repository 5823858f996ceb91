#pragma once
// Text helpers of the built-in functions: splitting, case mapping and trimming by Unicode
// characters of UTF-8 text.
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::adapter::provider::override {

// Decodes the UTF-8 character at `i` and sets `length`; a byte that starts no valid
// character decodes as U+FFFD of length 1.
char32_t DecodeCharacter(std::string_view s, size_t i, size_t& length);

// The pieces between the occurrences of `sep`; an empty separator splits into UTF-8
// characters (a byte that starts no valid character is a piece of its own).
std::vector<std::string> SplitText(std::string_view s, std::string_view sep);
// Every character mapped to its simple Unicode upper or lower case; bytes that are not valid
// UTF-8 become U+FFFD.
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);
// Without leading and trailing Unicode white space.
std::string_view TrimText(std::string_view s);

}  // namespace tarsel::adapter::provider::override
