#pragma once
// Small helpers over lists and texts.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/errors/result.h"

namespace tarsel::common::utils {

// A text gives [text]; an array gives each element's text (numbers in decimal, booleans as
// true/false); anything else fails with "value format error, must be string or array".
Result<std::vector<std::string>> ToStringSlice(const nlohmann::json& value);

template <class A, class F>
auto Map(const std::vector<A>& in, F&& fn) {
  std::vector<std::decay_t<decltype(fn(in.front()))>> out;
  out.reserve(in.size());
  for (const auto& a : in)
    out.push_back(fn(a));
  return out;
}

template <class A, class P>
std::vector<A> Filter(const std::vector<A>& in, P&& keep) {
  std::vector<A> out;
  for (const auto& a : in) {
    if (keep(a)) out.push_back(a);
  }
  return out;
}

// The text with its Unicode code points in reverse order (UTF-8 in and out).
std::string Reverse(std::string_view text);

// Equal when ASCII letters are compared without regard to case (other bytes as they are): header
// names and codes.
bool AsciiEqualFold(std::string_view a, std::string_view b);

// `value` when `ok`; otherwise a programming fault ("operation failed").
template <class T>
T MustOK(T value, bool ok) {
  if (!ok) throw std::logic_error("operation failed");
  return value;
}

// Views without copying; the viewed bytes must not change while the view is used.
inline std::span<const uint8_t> ImmutableBytesFromString(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view StringFromImmutableBytes(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace tarsel::common::utils
