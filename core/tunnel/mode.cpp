/*
 * Converts the tunnel's mode and status to text, and text back to a mode, through tables indexed
 * by the stored integer.
 */
#include "tunnel/mode.h"

#include <array>

#include "common/enumtext/texts.h"

namespace tarsel::tunnel {

namespace {

// Order matters: Rule is 1 and so reads "rule"; reordering would change what the constants print.
constexpr std::array<const char*, 3> kModeTexts{"global", "rule", "direct"};
constexpr std::array<const char*, 3> kStatusTexts{"suspend", "inner", "running"};

}  // namespace

std::string TunnelMode::String() const {
  return common::enumtext::TextAt(kModeTexts, value_, "Unknown");
}

Error TunnelMode::UnmarshalText(std::string_view text) {
  static const Error kInvalidMode = Error::New("invalid mode");
  return common::enumtext::SetFromText(value_, kModeTexts, text, kInvalidMode);
}

std::string TunnelStatus::String() const {
  return common::enumtext::TextAt(kStatusTexts, value_, "Unknown");
}

}  // namespace tarsel::tunnel
