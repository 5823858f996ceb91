#pragma once
// DOMAIN-SUFFIX: the host is the suffix or a name below it.
#include <memory>
#include <string>
#include <string_view>

#include "rules/common/host_rule.h"

namespace tarsel::rules::common {

// True when `host` equals `suffix` or ends with "." followed by it.
bool HasDomainSuffix(std::string_view host, std::string_view suffix);

using DomainSuffix = HostRule<constant::RuleType::DomainSuffix, HasDomainSuffix>;

std::shared_ptr<DomainSuffix> NewDomainSuffix(const std::string& payload,
                                              const std::string& adapter);

}  // namespace tarsel::rules::common
