#include "rules/common/domain.h"

#include "rules/common/text.h"

namespace tarsel::rules::common {

Domain::Domain(const std::string& payload, std::string adapter)
    : domain_(ToLower(payload)), adapter_(std::move(adapter)) {}

std::pair<bool, std::string> Domain::Match(constant::Metadata& metadata,
                                           const constant::RuleMatchHelper&) {
  const std::string& host = metadata.RuleHost();
  return {host == domain_, adapter_};
}

std::shared_ptr<Domain> NewDomain(const std::string& payload, const std::string& adapter) {
  return std::make_shared<Domain>(payload, adapter);
}

}  // namespace tarsel::rules::common
