#include "constant/sniffer/sniffer.h"

namespace tarsel::constant::sniffer {

std::string Type::String() const {
  switch (value_) {
    case 0:
      return "TLS";
    case 1:
      return "HTTP";
    case 2:
      return "QUIC";
    default:
      return "Unknown";
  }
}

}  // namespace tarsel::constant::sniffer
