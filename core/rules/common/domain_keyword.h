#pragma once
// DOMAIN-KEYWORD: the keyword occurs anywhere in the host.
#include <memory>
#include <string>
#include <utility>

#include "rules/common/base.h"

namespace tarsel::rules::common {

class DomainKeyword : public Base {
 public:
  // The payload is lower-cased; host names are compared as they stand.
  DomainKeyword(const std::string& payload, std::string adapter);

  constant::RuleType RuleType() const override { return constant::RuleType::DomainKeyword; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return keyword_; }

 private:
  std::string keyword_;
  std::string adapter_;
};

std::shared_ptr<DomainKeyword> NewDomainKeyword(const std::string& payload,
                                                const std::string& adapter);

}  // namespace tarsel::rules::common
