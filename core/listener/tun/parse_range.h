#pragma once
// User-id and port ranges of the TUN settings, written "start:end" ("1000:2000", "0x10:0x20").
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/errors/result.h"
#include "listener/config/tun.h"

namespace tarsel::listener::tun {

// Kept as read: the start may exceed the end, the device facility decides what that means.
template <class T>
struct UintRange {
  T Start = 0;
  T End = 0;
  friend bool operator==(const UintRange&, const UintRange&) = default;
};

// Reads one unsigned number in decimal or with the prefixes 0x, 0o, 0 (octal) or 0b, refusing
// values above `max`.
Result<uint64_t> ParseUnsigned(std::string_view text, uint64_t max);

// Appends the ranges of `texts` to `ranges`. The first bad text ends the parse: the error names
// it and no range is returned. A value that does not fit T is refused rather than cut.
template <class T>
Result<std::vector<UintRange<T>>> parseRange(std::vector<UintRange<T>> ranges,
                                             const std::vector<std::string>& texts);

extern template Result<std::vector<UintRange<uint16_t>>> parseRange(
    std::vector<UintRange<uint16_t>>, const std::vector<std::string>&);
extern template Result<std::vector<UintRange<uint32_t>>> parseRange(
    std::vector<UintRange<uint32_t>>, const std::vector<std::string>&);

// The user-id and port ranges the device rules need: each single value becomes a one-value
// range, followed by the parsed range texts.
struct SettingRanges {
  std::vector<UintRange<uint32_t>> IncludeUID;
  std::vector<UintRange<uint32_t>> ExcludeUID;
  std::vector<UintRange<uint16_t>> ExcludeSrcPort;
  std::vector<UintRange<uint16_t>> ExcludeDstPort;
};

// Fails with the setting's name in front of the cause ("parse include_uid_range: ...").
Result<SettingRanges> ReadSettingRanges(const config::Tun& settings);

}  // namespace tarsel::listener::tun
