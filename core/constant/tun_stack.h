#pragma once
// The TUN inbound's IP stack choice.
#include <string>
#include <string_view>

#include "common/errors/result.h"

namespace tarsel::constant {

enum class TUNStack : int {
  gVisor,
  System,
  Mixed,
  Mips,  // the engine's own user-space IP stack
};

// "gVisor", "System", "Mixed", "Mips"; "unknown" outside the table.
std::string String(TUNStack s);
inline std::string MarshalText(TUNStack s) {
  return String(s);
}
// Case-insensitive; anything else fails with "invalid tun stack".
Result<TUNStack> UnmarshalText(std::string_view text);

// A protocol version name as negotiated ("h3").
using HTTPVersion = std::string;
inline constexpr std::string_view HTTPVersion11 = "http/1.1";
inline constexpr std::string_view HTTPVersion2 = "h2";
inline constexpr std::string_view HTTPVersion3 = "h3";

}  // namespace tarsel::constant
