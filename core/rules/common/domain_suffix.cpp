#include "rules/common/domain_suffix.h"

#include "rules/common/text.h"

namespace tarsel::rules::common {

bool HasDomainSuffix(std::string_view host, std::string_view suffix) {
  if (host.size() == suffix.size()) return host == suffix;
  return host.size() > suffix.size() && host.ends_with(suffix) &&
         host[host.size() - suffix.size() - 1] == '.';
}

DomainSuffix::DomainSuffix(const std::string& payload, std::string adapter)
    : suffix_(ToLower(payload)), adapter_(std::move(adapter)) {}

std::pair<bool, std::string> DomainSuffix::Match(constant::Metadata& metadata,
                                                 const constant::RuleMatchHelper&) {
  const std::string& host = metadata.RuleHost();
  return {HasDomainSuffix(host, suffix_), adapter_};
}

std::shared_ptr<DomainSuffix> NewDomainSuffix(const std::string& payload,
                                              const std::string& adapter) {
  return std::make_shared<DomainSuffix>(payload, adapter);
}

}  // namespace tarsel::rules::common
