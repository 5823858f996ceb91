#include "constant/tun_stack.h"

#include <array>

#include "common/utils/text.h"

namespace tarsel::constant {
namespace {
constexpr std::array<std::string_view, 4> kNames = {"gVisor", "System", "Mixed", "Mips"};
}

std::string String(TUNStack s) {
  auto v = static_cast<int>(s);
  if (v < 0 || v >= static_cast<int>(kNames.size())) return "unknown";
  return std::string(kNames[static_cast<size_t>(v)]);
}

Result<TUNStack> UnmarshalText(std::string_view text) {
  const std::string lower = common::utils::AsciiLower(text);
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (lower == common::utils::AsciiLower(kNames[i])) return static_cast<TUNStack>(i);
  }
  return Error::New("invalid tun stack");
}

}  // namespace tarsel::constant
