#include "log/level.h"

#include <array>

#include "common/enumtext/texts.h"

namespace tarsel::log {
namespace {

constexpr std::array<const char*, 5> kLevelTexts{"debug", "info", "warning", "error", "silent"};

}  // namespace

std::string LogLevel::String() const {
  return common::enumtext::TextAt(kLevelTexts, value_, "unknown");
}

Error LogLevel::UnmarshalText(std::string_view text) {
  static const Error kInvalid = Error::New("invalid log-level");
  return common::enumtext::SetFromText(value_, kLevelTexts, text, kInvalid);
}

}  // namespace tarsel::log
