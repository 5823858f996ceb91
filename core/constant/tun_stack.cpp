#include "constant/tun_stack.h"

#include <algorithm>
#include <array>
#include <cctype>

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
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (size_t i = 0; i < kNames.size(); ++i) {
    std::string name(kNames[i]);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == name) return static_cast<TUNStack>(i);
  }
  return Error::New("invalid tun stack");
}

}  // namespace tarsel::constant
