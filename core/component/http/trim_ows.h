#pragma once
// Optional white space around HTTP field values and list elements (RFC 9110 section 5.6.3).
#include <string_view>

namespace tarsel::component::http {

// `s` without the spaces and tabs at either end.
constexpr std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

}  // namespace tarsel::component::http
