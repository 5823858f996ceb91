#pragma once
// A whole text as a decimal number of type T: nothing for an empty text, a sign or other
// characters, or a value out of T's range. The configuration texts read their numbers so.
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace tarsel::transport::wireguard {

template <class T>
std::optional<T> ParseDecimal(std::string_view s) {
  T v{};
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || err != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace tarsel::transport::wireguard
