#pragma once
// The engine's log levels, ordered: debug < info < warning < error < silent.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/enumtext/int_enum.h"
#include "common/errors/errors.h"

namespace tarsel::log {

class LogLevel : public common::enumtext::IntEnum<LogLevel> {
 public:
  using IntEnum::IntEnum;

  // "debug", "info", "warning", "error", "silent"; "unknown" for any other value.
  std::string String() const;
  std::string MarshalText() const { return String(); }
  // Lower-cases `text` and looks it up; anything else fails with "invalid log-level" and
  // leaves the level unchanged.
  Error UnmarshalText(std::string_view text);
};

inline constexpr LogLevel DEBUG{0};
inline constexpr LogLevel INFO{1};
inline constexpr LogLevel WARNING{2};
inline constexpr LogLevel ERROR{3};
inline constexpr LogLevel SILENT{4};

}  // namespace tarsel::log
