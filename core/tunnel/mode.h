#pragma once
// The tunnel's routing mode and its status during a configuration apply.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/enumtext/int_enum.h"
#include "common/errors/errors.h"

namespace tarsel::tunnel {

class TunnelMode : public common::enumtext::IntEnum<TunnelMode> {
 public:
  using IntEnum::IntEnum;
  // "global", "rule", "direct"; "Unknown" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases the text; anything but the three names fails with "invalid mode".
  Error UnmarshalText(std::string_view text);
};

inline constexpr TunnelMode Global{0};
inline constexpr TunnelMode Rule{1};
inline constexpr TunnelMode Direct{2};

class TunnelStatus : public common::enumtext::IntEnum<TunnelStatus> {
 public:
  using IntEnum::IntEnum;
  // "suspend", "inner", "running"; "Unknown" for any other value.
  std::string String() const;
};

inline constexpr TunnelStatus Suspend{0};
inline constexpr TunnelStatus Inner{1};
inline constexpr TunnelStatus Running{2};

// When the owning process of a connection is looked up.
class FindProcessMode : public common::enumtext::IntEnum<FindProcessMode> {
 public:
  using IntEnum::IntEnum;
};

inline constexpr FindProcessMode FindProcessStrict{0};
inline constexpr FindProcessMode FindProcessAlways{1};
inline constexpr FindProcessMode FindProcessOff{2};

}  // namespace tarsel::tunnel
