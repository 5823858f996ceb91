#pragma once
// DOMAIN-WILDCARD: the host matches a pattern of "*" (any run of bytes) and "?" (one byte).
#include <memory>
#include <string>
#include <string_view>

#include "rules/common/host_rule.h"

namespace tarsel::rules::common {

bool HostMatchesWildcard(std::string_view host, std::string_view pattern);

using DomainWildcard = HostRule<constant::RuleType::DomainWildcard, HostMatchesWildcard>;

std::shared_ptr<DomainWildcard> NewDomainWildcard(const std::string& payload,
                                                  const std::string& adapter);

}  // namespace tarsel::rules::common
