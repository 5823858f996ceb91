#pragma once
// The enumerated settings of the configuration, read from text case-insensitively.
// The tunnel mode and the process-lookup mode stand here until the tunnel and process
// lookup own them.
#include <string_view>

#include "common/errors/errors.h"
#include "common/structure/value.h"
#include "log/level.h"

namespace tarsel::config {

using common::structure::Value;

enum class TunnelModeValue { Global = 0, Rule = 1, Direct = 2 };
enum class FindProcessModeValue { Always = 0, Strict = 1, Off = 2 };

// "global", "rule", "direct"; other texts: "invalid mode".
struct TunnelMode {
  TunnelModeValue value = TunnelModeValue::Rule;
  Error UnmarshalValue(const Value& v, std::string_view tag_key);
  std::string_view String() const;
  friend bool operator==(const TunnelMode&, const TunnelMode&) = default;
};

// The engine log's level as a configuration value; other texts: "invalid log-level".
struct LogLevelSetting {
  log::LogLevel value = log::INFO;
  Error UnmarshalValue(const Value& v, std::string_view tag_key);
  std::string String() const { return value.String(); }
  friend bool operator==(const LogLevelSetting&, const LogLevelSetting&) = default;
};

// "always", "strict", "off"; other texts: "invalid find process mode".
struct FindProcessMode {
  FindProcessModeValue value = FindProcessModeValue::Strict;
  Error UnmarshalValue(const Value& v, std::string_view tag_key);
  std::string_view String() const;
  friend bool operator==(const FindProcessMode&, const FindProcessMode&) = default;
};

}  // namespace tarsel::config
