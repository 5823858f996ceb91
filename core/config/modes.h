#pragma once
// The enumerated settings of the configuration, read from text case-insensitively.
// They stand here until the tunnel, the engine log and process lookup own them.
#include <string_view>

#include "common/errors/errors.h"
#include "common/structure/value.h"

namespace tarsel::config {

using common::structure::Value;

enum class TunnelModeValue { Global = 0, Rule = 1, Direct = 2 };
enum class LogLevelValue { Debug = 0, Info = 1, Warning = 2, Error = 3, Silent = 4 };
enum class FindProcessModeValue { Always = 0, Strict = 1, Off = 2 };

// "global", "rule", "direct"; other texts: "invalid mode".
struct TunnelMode {
  TunnelModeValue value = TunnelModeValue::Rule;
  Error UnmarshalValue(const Value& v, std::string_view tag_key);
  std::string_view String() const;
};

// "debug", "info", "warning", "error", "silent"; other texts: "invalid log-level".
struct LogLevel {
  LogLevelValue value = LogLevelValue::Info;
  Error UnmarshalValue(const Value& v, std::string_view tag_key);
  std::string_view String() const;
};

// "always", "strict", "off"; other texts: "invalid find process mode".
struct FindProcessMode {
  FindProcessModeValue value = FindProcessModeValue::Strict;
  Error UnmarshalValue(const Value& v, std::string_view tag_key);
  std::string_view String() const;
};

}  // namespace tarsel::config
