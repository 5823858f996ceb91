#include "constant/network.h"

#include <array>

#include "common/enumtext/texts.h"

namespace tarsel::constant {

std::string NetWork::String() const {
  static constexpr std::array<const char*, 3> kTexts{"tcp", "udp", "all"};
  return common::enumtext::TextAt(kTexts, value_, "invalid");
}

}  // namespace tarsel::constant
