#include "component/fakeip/skipper.h"

namespace tarsel::component::fakeip {

bool Skipper::ShouldSkipped(std::string_view host) const {
  if (!Rules.empty()) {
    for (const auto& rule : Rules) {
      if (auto target = rule->MatchHost(host)) return *target == "real-ip";
    }
    return false;
  }
  bool matched = false;
  for (const auto& matcher : Host) {
    if (matcher->MatchDomain(host)) {
      matched = true;
      break;
    }
  }
  if (Mode == constant::FilterWhiteList) return !matched;
  return matched;
}

}  // namespace tarsel::component::fakeip
