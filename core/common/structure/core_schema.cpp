#include "common/structure/core_schema.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace tarsel::common::structure {

namespace {

bool IsDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                    : base == 8 ? (c >= '0' && c <= '7')
                                : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// An integer of the core schema, or null when the text is none.
std::optional<Value> CoreInteger(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits = s;
  if (s.starts_with("0o")) {
    base = 8;
    digits = s.substr(2);
  } else if (s.starts_with("0x")) {
    base = 16;
    digits = s.substr(2);
  } else if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    digits = s.substr(1);
  }
  if (!IsDigits(digits, base)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    // Too large for any integer: keep it as a number all the same.
    return Value::Float(std::strtod(std::string(s).c_str(), nullptr));
  }
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return Value::Float(-static_cast<double>(magnitude));
    return Value::Int(static_cast<int64_t>(0 - magnitude));
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Value::Uint(magnitude);
  }
  return Value::Int(static_cast<int64_t>(magnitude));
}

}  // namespace

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool IsFloatText(std::string_view s, bool digit_separators) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (digit_separators && s[i] == '_')))
      ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

namespace {

// Whether a plain scalar may be other than text: every keyword, number, infinity and NaN of the
// core schema starts with one of these characters (or is empty, which is null).
bool MayBeTyped(std::string_view s) {
  if (s.empty()) return true;
  const char c = s[0];
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == '~' || c == 't' ||
         c == 'T' || c == 'f' || c == 'F' || c == 'n' || c == 'N';
}

}  // namespace

Value CoreSchemaScalar(std::string_view s) {
  // Most scalars of a subscription are names, hosts and passwords: they skip the dozen
  // comparisons below (a sixth of reading a large subscription went there).
  if (!MayBeTyped(s)) return Value::String(std::string(s));
  if (s == "true" || s == "True" || s == "TRUE") return Value::Bool(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::Bool(false);
  if (s == "null" || s == "Null" || s == "NULL" || s == "~" || s.empty()) return Value();
  if (auto i = CoreInteger(s)) return *i;
  if (IsFloatText(s)) return Value::Float(std::strtod(std::string(s).c_str(), nullptr));
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Value::Float(negative ? -HUGE_VAL : HUGE_VAL);
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::Float(std::nan(""));
  return Value::String(std::string(s));
}

}  // namespace tarsel::common::structure
