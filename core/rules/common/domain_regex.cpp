/*
 * Compiles the payload once, when the rule is built, and searches the connection's rule host with
 * it on each match.
 */
#include "rules/common/domain_regex.h"

namespace tarsel::rules::common {

std::pair<bool, std::string> DomainRegex::Match(constant::Metadata& metadata,
                                                const constant::RuleMatchHelper&) {
  // The adapter is returned on a miss too, so callers must go by the flag.
  return {regexp_->MatchString(metadata.RuleHost()), Adapter()};
}

Result<std::shared_ptr<DomainRegex>> NewDomainRegex(const std::string& payload,
                                                    const std::string& adapter) {
  auto regexp = Regexp::Compile(payload);
  if (!regexp) return regexp.error();
  return std::make_shared<DomainRegex>(std::move(*regexp), adapter);
}

}  // namespace tarsel::rules::common
