#pragma once
// The fake-IP filter: which host names get their real address instead of a fake one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "constant/dns.h"

namespace tarsel::component::fakeip {

// What the filter needs of a rule: matched against a connection that holds only the host name
// (no address resolution, no process lookup), it gives its target when it matches.
class HostRule {
 public:
  virtual ~HostRule() = default;
  virtual std::optional<std::string> MatchHost(std::string_view host) const = 0;
};

// What the filter needs of a domain matcher.
class HostMatcher {
 public:
  virtual ~HostMatcher() = default;
  virtual bool MatchDomain(std::string_view host) const = 0;
};

struct Skipper {
  std::vector<std::shared_ptr<const HostRule>> Rules;    // rule mode
  std::vector<std::shared_ptr<const HostMatcher>> Host;  // the other modes
  constant::FilterMode Mode = constant::FilterBlackList;

  // True when the host gets its real address.
  bool ShouldSkipped(std::string_view host) const;
};

}  // namespace tarsel::component::fakeip
