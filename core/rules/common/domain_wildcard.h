#pragma once
// DOMAIN-WILDCARD: the host matches a pattern of "*" (any run of bytes) and "?" (one byte).
#include <memory>
#include <string>
#include <utility>

#include "rules/common/base.h"

namespace tarsel::rules::common {

class DomainWildcard : public Base {
 public:
  // The payload is lower-cased; host names are compared as they stand.
  DomainWildcard(const std::string& payload, std::string adapter);

  constant::RuleType RuleType() const override { return constant::RuleType::DomainWildcard; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return pattern_; }

 private:
  std::string pattern_;
  std::string adapter_;
};

std::shared_ptr<DomainWildcard> NewDomainWildcard(const std::string& payload,
                                                  const std::string& adapter);

}  // namespace tarsel::rules::common
