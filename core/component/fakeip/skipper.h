#pragma once
// The fake-IP filter: which host names get their real address instead of a fake one.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "constant/dns.h"
#include "constant/rule.h"

namespace tarsel::component::fakeip {

struct Skipper {
  std::vector<std::shared_ptr<constant::Rule>> Rules;                // rule mode
  std::vector<std::shared_ptr<const constant::DomainMatcher>> Host;  // the other modes
  constant::FilterMode Mode = constant::FilterBlackList;

  // True when the host gets its real address.
  bool ShouldSkipped(const std::string& host) const;
};

}  // namespace tarsel::component::fakeip
