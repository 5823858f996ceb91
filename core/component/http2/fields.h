#pragma once
// Header fields of an HTTP/2 message, in the order they came or go. Names are lower case on
// the wire; Get compares them without regard to case.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarsel::component::http2 {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The first value of `name`; empty when absent.
std::string GetField(const Fields& fields, std::string_view name);

}  // namespace tarsel::component::http2
