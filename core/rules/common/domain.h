#pragma once
// DOMAIN: the host equals the domain.
#include <memory>
#include <string>
#include <string_view>

#include "rules/common/host_rule.h"

namespace tarsel::rules::common {

bool HostEquals(std::string_view host, std::string_view domain);

using Domain = HostRule<constant::RuleType::Domain, HostEquals>;

std::shared_ptr<Domain> NewDomain(const std::string& payload, const std::string& adapter);

}  // namespace tarsel::rules::common
