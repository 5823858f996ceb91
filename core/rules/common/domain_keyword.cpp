/*
 * Substring test behind DOMAIN-KEYWORD: the keyword may sit inside a label or span dots, and an
 * empty one matches every host.
 */
#include "rules/common/domain_keyword.h"

namespace tarsel::rules::common {

bool HostContains(std::string_view host, std::string_view keyword) {
  return host.find(keyword) != std::string_view::npos;
}

std::shared_ptr<DomainKeyword> NewDomainKeyword(const std::string& payload,
                                                const std::string& adapter) {
  return std::make_shared<DomainKeyword>(payload, adapter);
}

}  // namespace tarsel::rules::common
