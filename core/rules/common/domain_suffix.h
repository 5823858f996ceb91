#pragma once
// DOMAIN-SUFFIX: the host is the suffix or a name below it.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "rules/common/base.h"

namespace tarsel::rules::common {

class DomainSuffix : public Base {
 public:
  // The payload is lower-cased; host names are compared as they stand.
  DomainSuffix(const std::string& payload, std::string adapter);

  constant::RuleType RuleType() const override { return constant::RuleType::DomainSuffix; }
  std::pair<bool, std::string> Match(constant::Metadata& metadata,
                                     const constant::RuleMatchHelper& helper) override;
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return suffix_; }

 private:
  std::string suffix_;
  std::string adapter_;
};

// True when `host` equals `suffix` or ends with "." followed by it.
bool HasDomainSuffix(std::string_view host, std::string_view suffix);

std::shared_ptr<DomainSuffix> NewDomainSuffix(const std::string& payload,
                                              const std::string& adapter);

}  // namespace tarsel::rules::common
