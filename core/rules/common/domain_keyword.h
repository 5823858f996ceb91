#pragma once
// DOMAIN-KEYWORD: the keyword occurs anywhere in the host.
#include <memory>
#include <string>
#include <string_view>

#include "rules/common/host_rule.h"

namespace tarsel::rules::common {

bool HostContains(std::string_view host, std::string_view keyword);

using DomainKeyword = HostRule<constant::RuleType::DomainKeyword, HostContains>;

std::shared_ptr<DomainKeyword> NewDomainKeyword(const std::string& payload,
                                                const std::string& adapter);

}  // namespace tarsel::rules::common
