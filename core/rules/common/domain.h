#pragma once
// DOMAIN: the host equals the domain.
#include <memory>
#include <string>
#include <utility>

#include "rules/common/base.h"

namespace tarsel::rules::common {

class Domain : public Base {
 public:
  // The payload is lower-cased; host names are compared as they stand.
  Domain(const std::string& payload, std::string adapter);

  constant::RuleType RuleType() const override { return constant::RuleType::Domain; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return domain_; }

 private:
  std::string domain_;
  std::string adapter_;
};

std::shared_ptr<Domain> NewDomain(const std::string& payload, const std::string& adapter);

}  // namespace tarsel::rules::common
