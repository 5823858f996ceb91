#pragma once
// The tunnel's routing mode and its status during a configuration apply.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace tarsel::tunnel {

// A numbered value of one of the tunnel's enumerations: a type of its own for each `Tag`, so
// that values of different enumerations never compare.
template <class Tag>
class NumberedValue {
 public:
  constexpr NumberedValue() = default;
  constexpr explicit NumberedValue(int32_t value) : value_(value) {}
  constexpr int32_t value() const { return value_; }
  friend constexpr bool operator==(NumberedValue, NumberedValue) = default;

 private:
  int32_t value_ = 0;
};

class TunnelMode : public NumberedValue<TunnelMode> {
 public:
  using NumberedValue::NumberedValue;
  // "global", "rule", "direct"; "Unknown" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases the text; anything but the three names fails with "invalid mode".
  Error UnmarshalText(std::string_view text);
};

inline constexpr TunnelMode Global{0};
inline constexpr TunnelMode Rule{1};
inline constexpr TunnelMode Direct{2};

class TunnelStatus : public NumberedValue<TunnelStatus> {
 public:
  using NumberedValue::NumberedValue;
  // "suspend", "inner", "running"; "Unknown" for any other value.
  std::string String() const;
};

inline constexpr TunnelStatus Suspend{0};
inline constexpr TunnelStatus Inner{1};
inline constexpr TunnelStatus Running{2};

// When the owning process of a connection is looked up.
class FindProcessMode : public NumberedValue<FindProcessMode> {
 public:
  using NumberedValue::NumberedValue;
};

inline constexpr FindProcessMode FindProcessStrict{0};
inline constexpr FindProcessMode FindProcessAlways{1};
inline constexpr FindProcessMode FindProcessOff{2};

}  // namespace tarsel::tunnel
