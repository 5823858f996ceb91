#include "common/utils/bandwidth.h"

#include <charconv>
#include <string>
#include <utility>

namespace tarsel::common::utils {
namespace {

// Matches ^(\d+)\s*([KMGT]?)([Bb])ps$ by hand: the pattern is fixed and tiny, and this keeps
// the exact character classes (ASCII digits; \s as space, \t, \n, \f, \r) without a regex
// engine on the configuration path.
uint64_t ParsePattern(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i;
  if (i == 0) return 0;
  const std::string_view digits = s.substr(0, i);
  while (i < s.size() &&
         (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r')) {
    ++i;
  }
  static constexpr std::pair<char, uint64_t> kPrefixes[] = {
      {'K', 1000ULL}, {'M', 1000000ULL}, {'G', 1000000000ULL}, {'T', 1000000000000ULL}};
  uint64_t factor = 1;
  for (const auto& [prefix, value] : kPrefixes) {
    if (i < s.size() && s[i] == prefix) {
      factor = value;
      ++i;
      break;
    }
  }
  if (i >= s.size() || (s[i] != 'B' && s[i] != 'b')) return 0;
  const bool bits = s[i] == 'b';
  if (s.substr(i + 1) != "ps") return 0;

  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
  uint64_t product = 0;
  if (__builtin_mul_overflow(value, factor, &product)) return 0;
  return bits ? product / 8 : product;
}

// A whole decimal integer with an optional sign that fits 64 bits.
bool IsInteger(std::string_view s, int64_t& out) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  std::string text = negative ? "-" + std::string(digits) : std::string(digits);
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

uint64_t StringToBps(std::string_view s) {
  if (s.empty()) return 0;
  int64_t mbps = 0;
  if (IsInteger(s, mbps)) return ParsePattern(std::to_string(mbps) + " Mbps");
  return ParsePattern(s);
}

}  // namespace tarsel::common::utils
