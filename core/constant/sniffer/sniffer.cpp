#include "constant/sniffer/sniffer.h"

#include <array>

#include "common/enumtext/texts.h"

namespace tarsel::constant::sniffer {

std::string Type::String() const {
  static constexpr std::array<const char*, 3> kTexts{"TLS", "HTTP", "QUIC"};
  return common::enumtext::TextAt(kTexts, value_, "Unknown");
}

}  // namespace tarsel::constant::sniffer
