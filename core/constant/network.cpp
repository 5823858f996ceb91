#include "constant/network.h"

#include <array>
#include <nlohmann/json.hpp>

#include "common/enumtext/texts.h"

namespace tarsel::constant {

std::string NetWork::String() const {
  static constexpr std::array<const char*, 3> kTexts{"tcp", "udp", "all"};
  return common::enumtext::TextAt(kTexts, value_, "invalid");
}

void to_json(nlohmann::json& j, NetWork n) {
  j = n.String();
}
void to_json(nlohmann::ordered_json& j, NetWork n) {
  j = n.String();
}

}  // namespace tarsel::constant
