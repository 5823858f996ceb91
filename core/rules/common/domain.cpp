/*
 * Exact-host test behind the DOMAIN rule: bytes are compared as they stand, so the host's case
 * counts.
 */
#include "rules/common/domain.h"

namespace tarsel::rules::common {

bool HostEquals(std::string_view host, std::string_view domain) {
  return host == domain;
}

std::shared_ptr<Domain> NewDomain(const std::string& payload, const std::string& adapter) {
  return std::make_shared<Domain>(payload, adapter);
}

}  // namespace tarsel::rules::common
