#include "rules/common/domain_wildcard.h"

#include "rules/common/text.h"
#include "rules/common/wildcard.h"

namespace tarsel::rules::common {

DomainWildcard::DomainWildcard(const std::string& payload, std::string adapter)
    : pattern_(ToLower(payload)), adapter_(std::move(adapter)) {}

std::pair<bool, std::string> DomainWildcard::Match(constant::Metadata& metadata,
                                                   const constant::RuleMatchHelper&) {
  const std::string& host = metadata.RuleHost();
  return {wildcard::Match(pattern_, host), adapter_};
}

std::shared_ptr<DomainWildcard> NewDomainWildcard(const std::string& payload,
                                                  const std::string& adapter) {
  return std::make_shared<DomainWildcard>(payload, adapter);
}

}  // namespace tarsel::rules::common
