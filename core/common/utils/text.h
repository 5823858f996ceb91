#pragma once
// ASCII text helpers for settings and protocol fields: trimming, case-insensitive comparison and
// splitting at separators.
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::common::utils {

// Without the leading and trailing characters that are in `cutset`.
std::string_view Trim(std::string_view text, std::string_view cutset);

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view text);

// `text` with its ASCII letters lower-cased; other bytes as they are.
std::string AsciiLower(std::string_view text);

// Equal but for the case of ASCII letters.
bool EqualFold(std::string_view a, std::string_view b);

// The parts between the characters of `separators`, empty ones included: "a,,b" gives "a", "",
// "b"; a text without a separator is one part.
std::vector<std::string_view> SplitAll(std::string_view text, std::string_view separators);

// An HTTP header name as it is sent: each dash-separated word capitalised, the rest in lower
// case ("sec-websocket-key" -> "Sec-Websocket-Key").
std::string CanonicalHeaderName(std::string_view name);

}  // namespace tarsel::common::utils
