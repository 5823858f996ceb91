#include "constant/network.h"

#include <nlohmann/json.hpp>

namespace tarsel::constant {

std::string NetWork::String() const {
  switch (value_) {
    case 0:
      return "tcp";
    case 1:
      return "udp";
    case 2:
      return "all";
    default:
      return "invalid";
  }
}

void to_json(nlohmann::json& j, NetWork n) {
  j = n.String();
}
void to_json(nlohmann::ordered_json& j, NetWork n) {
  j = n.String();
}

}  // namespace tarsel::constant
