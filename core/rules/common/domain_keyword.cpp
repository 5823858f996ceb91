#include "rules/common/domain_keyword.h"

#include "rules/common/text.h"

namespace tarsel::rules::common {

DomainKeyword::DomainKeyword(const std::string& payload, std::string adapter)
    : keyword_(ToLower(payload)), adapter_(std::move(adapter)) {}

std::pair<bool, std::string> DomainKeyword::Match(constant::Metadata& metadata,
                                                  const constant::RuleMatchHelper&) {
  const std::string& host = metadata.RuleHost();
  return {host.find(keyword_) != std::string::npos, adapter_};
}

std::shared_ptr<DomainKeyword> NewDomainKeyword(const std::string& payload,
                                                const std::string& adapter) {
  return std::make_shared<DomainKeyword>(payload, adapter);
}

}  // namespace tarsel::rules::common
