#pragma once
// Printf-style texts with the verbs the engine's log and error texts use.
//
// g++ 12 has no <format>, and the engine's texts are written with Go-style verbs, so this
// renders them on top of libfmt:
//   %s %v   the value's text (strings as they are, numbers in decimal, bool as true/false,
//           values with text() or String() through that member)
//   %d      integer in decimal;  %x %X  hexadecimal (of bytes for strings)
//   %q      double-quoted text with escapes;  %w  the wrapped error's text
//   %T      the value's C++ type name;  %%  a percent sign
//   %f %g %e  floating point;  %c  a character
// Flags, width and precision ("%-10s", "%05d", "%.2f") work as in printf.
// A verb with no argument left prints "%!v(MISSING)"; extra arguments are appended as
// "%!(EXTRA ...)", so a wrong format never crashes a log call.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

namespace tarsel {

struct FormatSpec {
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

namespace strfmt_detail {

template <class T>
concept HasErrorText = requires(const T& v) {
  { v.text() } -> std::convertible_to<std::string_view>;
};
template <class T>
concept HasStringText = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

std::string Quote(std::string_view s);
std::string Hex(std::string_view s, bool upper);
void Pad(std::string& out, std::string_view body, const FormatSpec& directive);
void FormatInteger(std::string& out, long long v, bool is_unsigned, const FormatSpec& directive);
void FormatFloat(std::string& out, double v, const FormatSpec& directive);
void FormatText(std::string& out, std::string_view s, const FormatSpec& directive);
std::string Demangle(const char* name);

template <class T>
void FormatValue(std::string& out, const T& v, const FormatSpec& directive) {
  using D = std::decay_t<T>;
  if (directive.verb == 'T') {
    Pad(out, Demangle(typeid(D).name()), directive);
  } else if constexpr (std::is_same_v<D, bool>) {
    FormatText(out, v ? "true" : "false", directive);
  } else if constexpr (std::is_same_v<D, char>) {
    if (directive.verb == 'c' || directive.verb == 'v' || directive.verb == 's')
      FormatText(out, std::string_view(&v, 1), directive);
    else
      FormatInteger(out, static_cast<long long>(v), false, directive);
  } else if constexpr (std::is_enum_v<D> && !HasStringText<D>) {
    FormatInteger(out, static_cast<long long>(v), std::is_unsigned_v<std::underlying_type_t<D>>,
                  directive);
  } else if constexpr (std::is_integral_v<D>) {
    FormatInteger(out, static_cast<long long>(v), std::is_unsigned_v<D>, directive);
  } else if constexpr (std::is_floating_point_v<D>) {
    FormatFloat(out, static_cast<double>(v), directive);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    FormatText(out, std::string_view(v), directive);
  } else if constexpr (std::is_pointer_v<D> &&
                       std::is_same_v<std::remove_cv_t<std::remove_pointer_t<D>>, char>) {
    FormatText(out, v ? std::string_view(v) : std::string_view("<nil>"), directive);
  } else if constexpr (HasErrorText<D>) {
    FormatText(out, v.text(), directive);
  } else if constexpr (HasStringText<D>) {
    FormatText(out, v.String(), directive);
  } else {
    FormatText(out, fmt::format("{}", v), directive);
  }
}

struct ArgRef {
  const void* value;
  void (*render)(std::string&, const void*, const FormatSpec&);
};

template <class T>
ArgRef MakeArg(const T& v) {
  return ArgRef{&v, [](std::string& out, const void* p, const FormatSpec& directive) {
                  FormatValue(out, *static_cast<const T*>(p), directive);
                }};
}

// Renders `format`; when `wrapped` is given, the indexes of the arguments printed with %w are
// appended to it (Errorf keeps those errors reachable).
std::string Render(std::string_view format, std::span<const ArgRef> args,
                   std::vector<size_t>* wrapped = nullptr);

}  // namespace strfmt_detail

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return strfmt_detail::Render(format, {});
  } else {
    const strfmt_detail::ArgRef refs[] = {strfmt_detail::MakeArg(args)...};
    return strfmt_detail::Render(format, refs);
  }
}

}  // namespace tarsel
