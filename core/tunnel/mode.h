#pragma once
// The tunnel's routing mode and its status during a configuration apply.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::tunnel {

class TunnelMode {
 public:
  constexpr TunnelMode() = default;
  constexpr explicit TunnelMode(int32_t value) : value_(value) {}
  constexpr int32_t value() const { return value_; }
  // "global", "rule", "direct"; "Unknown" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases the text; anything but the three names fails with "invalid mode".
  Error UnmarshalText(std::string_view text);
  friend constexpr bool operator==(TunnelMode, TunnelMode) = default;

 private:
  int32_t value_ = 0;
};

inline constexpr TunnelMode Global{0};
inline constexpr TunnelMode Rule{1};
inline constexpr TunnelMode Direct{2};

class TunnelStatus {
 public:
  constexpr TunnelStatus() = default;
  constexpr explicit TunnelStatus(int32_t value) : value_(value) {}
  constexpr int32_t value() const { return value_; }
  // "suspend", "inner", "running"; "Unknown" for any other value.
  std::string String() const;
  friend constexpr bool operator==(TunnelStatus, TunnelStatus) = default;

 private:
  int32_t value_ = 0;
};

inline constexpr TunnelStatus Suspend{0};
inline constexpr TunnelStatus Inner{1};
inline constexpr TunnelStatus Running{2};

// When the owning process of a connection is looked up.
class FindProcessMode {
 public:
  constexpr FindProcessMode() = default;
  constexpr explicit FindProcessMode(int32_t value) : value_(value) {}
  constexpr int32_t value() const { return value_; }
  friend constexpr bool operator==(FindProcessMode, FindProcessMode) = default;

 private:
  int32_t value_ = 0;
};

inline constexpr FindProcessMode FindProcessStrict{0};
inline constexpr FindProcessMode FindProcessAlways{1};
inline constexpr FindProcessMode FindProcessOff{2};

}  // namespace tarsel::tunnel
