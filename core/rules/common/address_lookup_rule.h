#pragma once
// What GEOIP and IP-ASN share: the payload they look an address up against (a country code, an
// AS number), the adapter, and whether they test the source address or a destination they may
// not resolve.
#include <string>
#include <utility>
#include <vector>

#include "constant/rule.h"

namespace tarsel::rules::common {

template <class Interface, constant::RuleType kDestinationType, constant::RuleType kSourceType>
class AddressLookupRule : public Interface {
 public:
  AddressLookupRule(std::string payload, std::string adapter, bool isSrc, bool noResolve)
      : payload_(std::move(payload)),
        adapter_(std::move(adapter)),
        isSourceIP_(isSrc),
        noResolveIP_(noResolve) {}

  constant::RuleType RuleType() const override {
    return isSourceIP_ ? kSourceType : kDestinationType;
  }
  std::string Adapter() const override { return adapter_; }
  std::string Payload() const override { return payload_; }
  std::vector<std::string> ProviderNames() const override { return {}; }

 protected:
  std::string payload_;
  std::string adapter_;
  bool isSourceIP_;
  bool noResolveIP_;
};

}  // namespace tarsel::rules::common
