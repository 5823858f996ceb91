#include "component/fakeip/skipper.h"

namespace tarsel::component::fakeip {

bool Skipper::ShouldSkipped(const std::string& host) const {
  if (!Rules.empty()) {
    // A connection that holds only the host name; the rules get no address resolution and no
    // process lookup (the helpers do nothing rather than being absent).
    constant::Metadata metadata;
    metadata.Host = host;
    const constant::RuleMatchHelper helper{[] {}, [] {}, [](const std::string&) { return false; }};
    for (const auto& rule : Rules) {
      auto [matched, target] = rule->Match(metadata, helper);
      if (matched) return target == "real-ip";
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
