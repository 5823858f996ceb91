/*
 * Fits the wildcard matcher to the host-then-pattern order that HostRule is given; wildcard::Match
 * takes the pattern first, so the arguments swap places.
 */
#include "rules/common/domain_wildcard.h"

#include "rules/common/wildcard.h"

namespace tarsel::rules::common {

bool HostMatchesWildcard(std::string_view host, std::string_view pattern) {
  return wildcard::Match(pattern, host);
}

std::shared_ptr<DomainWildcard> NewDomainWildcard(const std::string& payload,
                                                  const std::string& adapter) {
  return std::make_shared<DomainWildcard>(payload, adapter);
}

}  // namespace tarsel::rules::common
