#include "listener/tun/parse_range.h"

namespace tarsel::listener::tun {

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

Result<uint64_t> ParseUnsigned(std::string_view text, uint64_t max) {
  const auto syntax = [&] { return Errorf("strconv.ParseUint: parsing %q: invalid syntax", text); };
  std::string_view digits = text;
  int base = 10;
  if (digits.size() > 1 && digits[0] == '0') {
    const char p = static_cast<char>(digits[1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      digits.remove_prefix(2);
    } else {
      base = 8;
      digits.remove_prefix(1);
    }
  }
  if (digits.empty()) return syntax();
  uint64_t value = 0;
  bool out_of_range = false;
  for (char c : digits) {
    // An underscore may separate digits when a prefix gives the base.
    if (c == '_' && base != 10) continue;
    const int d = DigitValue(c);
    if (d >= base) return syntax();
    if (value > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) out_of_range = true;
    if (!out_of_range) value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  if (out_of_range) return Errorf("strconv.ParseUint: parsing %q: value out of range", text);
  return value;
}

template <class T>
Result<std::vector<UintRange<T>>> parseRange(std::vector<UintRange<T>> ranges,
                                             const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return Errorf("missing ':' in range: %s", text);
    if (colon == 0) return Errorf("missing range start: %s", text);
    if (colon == text.size() - 1) return Errorf("missing range end: %s", text);
    const std::string_view whole = text;
    Result<uint64_t> start = ParseUnsigned(whole.substr(0, colon), std::numeric_limits<T>::max());
    if (!start) return Errorf("parse range start: %w", start.error());
    Result<uint64_t> end = ParseUnsigned(whole.substr(colon + 1), std::numeric_limits<T>::max());
    if (!end) return Errorf("parse range end: %w", end.error());
    ranges.push_back({static_cast<T>(*start), static_cast<T>(*end)});
  }
  return ranges;
}

template Result<std::vector<UintRange<uint16_t>>> parseRange(std::vector<UintRange<uint16_t>>,
                                                             const std::vector<std::string>&);
template Result<std::vector<UintRange<uint32_t>>> parseRange(std::vector<UintRange<uint32_t>>,
                                                             const std::vector<std::string>&);

namespace {

template <class T, class V>
Result<std::vector<UintRange<T>>> SinglesThenRanges(const std::vector<V>& singles,
                                                    const std::vector<std::string>& texts,
                                                    const char* setting) {
  std::vector<UintRange<T>> ranges;
  for (V v : singles)
    ranges.push_back({static_cast<T>(v), static_cast<T>(v)});
  auto parsed = parseRange<T>(std::move(ranges), texts);
  if (!parsed) return Errorf("%s: %w", setting, parsed.error());
  return parsed;
}

}  // namespace

Result<SettingRanges> ReadSettingRanges(const config::Tun& s) {
  SettingRanges out;
  auto include_uid =
      SinglesThenRanges<uint32_t>(s.IncludeUID, s.IncludeUIDRange, "parse include_uid_range");
  if (!include_uid) return include_uid.error();
  out.IncludeUID = std::move(*include_uid);
  auto exclude_uid =
      SinglesThenRanges<uint32_t>(s.ExcludeUID, s.ExcludeUIDRange, "parse exclude_uid_range");
  if (!exclude_uid) return exclude_uid.error();
  out.ExcludeUID = std::move(*exclude_uid);
  auto src = SinglesThenRanges<uint16_t>(s.ExcludeSrcPort, s.ExcludeSrcPortRange,
                                         "parse exclude_src_port_range");
  if (!src) return src.error();
  out.ExcludeSrcPort = std::move(*src);
  auto dst = SinglesThenRanges<uint16_t>(s.ExcludeDstPort, s.ExcludeDstPortRange,
                                         "parse exclude_dst_port_range");
  if (!dst) return dst.error();
  out.ExcludeDstPort = std::move(*dst);
  return out;
}

}  // namespace tarsel::listener::tun
